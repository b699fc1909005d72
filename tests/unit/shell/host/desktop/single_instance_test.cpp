// One instance per web data directory: the instance name, claiming it, a later start
// asking the holder to present its window (with the launcher's start-up id), a holder
// that does not answer, and processes of another user on either end.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/single_instance.h"
#include "temp_dir.h"

namespace quolta::shell {
namespace {

using Kind = InstanceClaim::Kind;
constexpr const char* app_id = "com.quolta.desktop-test";
// Needs only to differ from root, as which the tests that use it run; `setuid` takes the number
// without requiring an account for it.
constexpr uid_t nobody = 65534;

// Iterates the default main context until `future` is ready.
template <class T>
T await(std::future<T>& future) {
  // The holder answers from the main context on this thread, while the future waits for that
  // answer on another, so blocking in `get()` straight away would deadlock. The iteration does not
  // block, and the future is checked again about every millisecond. There is no time limit here.
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return future.get();
}

// Abstract names start with a zero byte, so the name is copied from index 1. The length must stop
// at the name's end, since trailing zero bytes would otherwise be part of it: a 20-byte name gives
// the offset of `sun_path` plus 21. The name's size is not checked here and has to fit.
sockaddr_un abstract(const std::string& name, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

TEST(SingleInstance, NameFollowsTheDirectoryNotItsSpelling) {
  quolta::testing::TempDir dir;
  std::filesystem::create_directories(dir / "real" / "com.quolta.desktop");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  const auto name = instance_socket_name(app_id, dir / "real" / "com.quolta.desktop");
  EXPECT_EQ(instance_socket_name(app_id, dir / "link" / "com.quolta.desktop"), name);
  // `x` does not exist, so the path has to be normalised without every component being present.
  EXPECT_EQ(instance_socket_name(app_id, dir / "real" / "." / "x" / ".." / "com.quolta.desktop"), name);
  EXPECT_NE(instance_socket_name(app_id, dir / "other" / "com.quolta.desktop"), name);
  EXPECT_NE(instance_socket_name("another.app", dir / "real" / "com.quolta.desktop"), name);
  // The user id in the name gives two users with the same directory separate instances.
  EXPECT_THAT(name, ::testing::HasSubstr("/" + std::to_string(geteuid()) + "/"));
  // One byte of `sun_path` is reserved for the leading zero of an abstract name.
  EXPECT_LT(name.size(), sizeof(sockaddr_un::sun_path) - 1);
}

TEST(SingleInstance, LaterStartPresentsTheHolderAndADifferentDirectoryRunsAlongside) {
  quolta::testing::TempDir dir;
  InstanceClaim first = claim_instance(app_id, dir / "one", "");
  ASSERT_EQ(first.kind, Kind::claimed);
  std::vector<std::string> presented;
  // The callback runs on this thread, while `await` iterates the main context, so `presented`
  // needs no lock.
  first.lock->serve([&](const std::string& startup_id) { presented.push_back(startup_id); });

  EXPECT_EQ(claim_instance(app_id, dir / "two", "").kind, Kind::claimed);

  // Runs on another thread because the claim blocks until the holder replies, and the holder can
  // reply only while this thread iterates.
  auto later = std::async(std::launch::async, [&] { return claim_instance(app_id, dir / "one", "").kind; });
  EXPECT_EQ(await(later), Kind::presented);
  // The launcher's start-up id travels along; characters that could break the request do not.
  later = std::async(std::launch::async,
                     [&] { return claim_instance(app_id, dir / "one", "app-42_TIME1234\n evil").kind; });
  EXPECT_EQ(await(later), Kind::presented);
  // The empty id arrives as an empty string. From the second id the newline and the space are
  // removed, and the remaining characters are joined.
  EXPECT_THAT(presented, ::testing::ElementsAre("", "app-42_TIME1234evil"));
  EXPECT_FALSE(std::filesystem::exists(dir / "one")) << "a claim must not touch the directory";

  // Let go (as before a restart): the next start is the instance.
  first.lock->release();
  EXPECT_EQ(claim_instance(app_id, dir / "one", "").kind, Kind::claimed);
}

TEST(SingleInstance, HolderThatDoesNotAnswerEndsTheLaterStartAnyway) {
  quolta::testing::TempDir dir;
  InstanceClaim first = claim_instance(app_id, dir / "one", "");
  ASSERT_EQ(first.kind, Kind::claimed);  // never served, as by a hung event loop
  const auto started = std::chrono::steady_clock::now();
  // Called directly, without `await`: nothing iterates the main context, so only the claim's own
  // time limit can end the wait.
  EXPECT_EQ(claim_instance(app_id, dir / "one", "").kind, Kind::unanswered);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST(SingleInstance, NameHeldByAnotherUserIsNotAskedAndTheStartRunsAnyway) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  quolta::testing::TempDir dir;
  // Computed before the fork, while still root, because the name contains the user id. The child
  // then binds the very name the claim will try.
  const std::string name = instance_socket_name(app_id, dir / "one");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    // The child leaves through `_exit` so that it does not run the test program's exit handlers or
    // flush its copied buffers.
    if (setuid(nobody) != 0) _exit(3);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    socklen_t length;
    const sockaddr_un address = abstract(name, length);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(socket, 4) != 0) _exit(4);
    (void)!write(ready[1], "x", 1);
    // Answers every request as the real client would, to lure it.
    for (;;) {
      const int connection = accept(socket, nullptr, nullptr);
      (void)!write(connection, "presented\n", 10);
      close(connection);
    }
  }
  // With the parent's write end closed, a child that exits early makes the read below return 0 and
  // the test fail, instead of hanging.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // The other process does reply "presented", so this result requires judging the peer by its user
  // and not by what it says.
  EXPECT_EQ(claim_instance(app_id, dir / "one", "").kind, Kind::unavailable);
  // The child accepts connections forever, so it has to be killed and then reaped.
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
}

TEST(SingleInstance, RequestsFromAnotherUserOrNotARequestPresentNothing) {
  quolta::testing::TempDir dir;
  InstanceClaim first = claim_instance(app_id, dir / "one", "");
  ASSERT_EQ(first.kind, Kind::claimed);
  int presented = 0;
  first.lock->serve([&](const std::string&) { ++presented; });
  const std::string name = instance_socket_name(app_id, dir / "one");

  // Sends `request` as user `uid` and tells whether any reply came back.
  const auto ask_as = [&](uid_t uid, std::string request) {
    auto reply = std::async(std::launch::async, [=] {
      // `setuid` would change the whole test process, so the request is sent from a child. Waiting
      // for it happens on the async thread, leaving this one free to serve the holder.
      const pid_t child = fork();
      if (child == 0) {
        if (uid != geteuid() && setuid(uid) != 0) _exit(3);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        socklen_t length;
        const sockaddr_un address = abstract(name, length);
        if (connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) _exit(4);
        (void)!write(socket, request.data(), request.size());
        // Ends the request, so the holder sees end of input while the reply can still be read.
        shutdown(socket, SHUT_WR);
        char buffer[32];
        // 0 means a reply came and 1 that none did; 3 and 4 mark a failed `setuid` or connection.
        // An expected 1 therefore also proves that the holder was reached.
        _exit(read(socket, buffer, sizeof buffer) > 0 ? 0 : 1);
      }
      int status = 0;
      waitpid(child, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    return await(reply);
  };
  EXPECT_EQ(ask_as(geteuid(), "hello\n"), 1);
  EXPECT_EQ(presented, 0);
  if (geteuid() == 0) {
    EXPECT_EQ(ask_as(nobody, "present\n"), 1);
    EXPECT_EQ(presented, 0);
  }
  // The same holder still serves a proper request after the refused ones, and the count goes from
  // 0 to 1.
  EXPECT_EQ(ask_as(geteuid(), "present\n"), 0);
  EXPECT_EQ(presented, 1);
}

}  // namespace
}  // namespace quolta::shell
