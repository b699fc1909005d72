// The answers the user gave to pages' questions, kept per origin in "permissions.json" in
// the data directory: whether pages of an origin may show notifications, and whether they
// may start several downloads without the user's gesture.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "common/error.h"

namespace quolta::shell {
inline constexpr std::string_view permission_answers_file_name = "permissions.json";

// Origin ("https://app.quolta.app") → whether it may show notifications.
using NotificationAnswers = std::map<std::string, bool>;

// The origin of `page_address` when its page may ask to show notifications: https, on one
// of `domains` or a host below one. nullopt for every other page.
std::optional<std::string> notification_origin(std::string_view page_address, const std::vector<std::string>& domains);

// The answers kept in `file`; none when it is missing or damaged (replaced at the next save).
NotificationAnswers read_notification_answers(const std::filesystem::path& file);
[[nodiscard]] common::Result<void> save_notification_answers(const std::filesystem::path& file,
                                                             const NotificationAnswers& answers);

// Origin ("http://example.com:8080") → whether its pages may start several downloads
// without the user's gesture; kept in the same file.
using DownloadAnswers = std::map<std::string, bool>;
DownloadAnswers read_download_answers(const std::filesystem::path& file);
// Each kind of answer is saved without touching the other's.
[[nodiscard]] common::Result<void> save_download_answers(const std::filesystem::path& file,
                                                         const DownloadAnswers& answers);

// Hands the answers kept in `data_dir` to the engine, for every web process it starts.
void remember_notification_answers(WebKitWebContext* context, const std::filesystem::path& data_dir);

}  // namespace quolta::shell
