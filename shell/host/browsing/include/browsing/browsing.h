// What makes a window of the client usable as a browser window: reload, history, zoom,
// find, print, spell checking and, when switched on, the Web Inspector.
#pragma once

#include "page/page_site.h"

namespace quolta::shell {

// Adds it to the site's window and web view; it goes with the window.
void attach_browsing(PageSite& site);

}  // namespace quolta::shell
