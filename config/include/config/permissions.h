// The page bridge's compiled-in permission table: which commands pages may invoke.
#pragma once

#include "shell/config.h"

namespace quolta::config {

// Every entry is for the local origin only and the window labelled "main"; nothing is
// denied and no entry carries a scope. The service's remote pages can thus invoke nothing.
shell::PermissionTable permission_table();

}  // namespace quolta::config
