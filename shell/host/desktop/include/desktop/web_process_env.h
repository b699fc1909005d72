// The environment the web engine's processes start with: the caches they write kept in a
// folder of the client's own, so that the web process's sandbox binds that folder instead of
// the user's whole cache folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace quolta::shell {

// The folder that holds the web processes' caches: "<user cache folder>/<identifier>/web-process"
// (the user cache folder as GLib and the engine find it: XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path web_process_cache_folder(std::string_view identifier);

// Makes the folder (mode 0700) and points the engine's processes at it through their
// environment, unless the user has chosen otherwise:
//   GST_REGISTRY            <folder>/gstreamer-registry.<machine>.bin. The engine binds the
//                           registry's folder into the web process's sandbox read-write;
//                           left alone, it computes the folder from GStreamer's default and
//                           binds the whole user cache folder. A registry the user set in
//                           GST_REGISTRY_1_0 (which GStreamer prefers) is copied here, so that
//                           the engine binds the folder GStreamer really uses.
//   MESA_SHADER_CACHE_DIR   <folder>: compiled shaders, which web processes would otherwise
//                           compile again at every start, as the user's shader cache is out
//                           of their sight.
// Returns the folder, or why it cannot be made (the variables are set all the same: the
// sandbox then binds nothing and the caches live in memory). Without an identifier nothing
// is changed and the path is empty. Call once, before GTK starts
// and before the first web context, while the program has no other threads.
common::Result<std::filesystem::path> prepare_web_process_environment(std::string_view identifier);

}  // namespace quolta::shell
