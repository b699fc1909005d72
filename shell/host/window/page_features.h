// The features every window of the client attaches to its page, in the order they attach.
#pragma once

#include "page/page_site.h"

namespace quolta::shell {

// Attaches each feature to the site's window and view.
void attach_page_features(PageSite& site);

}  // namespace quolta::shell
