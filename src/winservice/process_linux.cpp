/*
 * Runs a program from an argument vector with posix_spawnp and captures its standard output and
 * standard error through two pipes. The order matters: open the pipes, add file actions (stdin
 * from /dev/null, the write ends duplicated onto 1 and 2), spawn, close the parent's write ends,
 * drain both pipes to end of file, then reap the child with waitpid. Fd and SpawnActions release
 * their resources on every return path.
 */
#include "winservice/process_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace velmo::winservice {
namespace {

class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Closes any descriptor already held before taking the new one.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool openPipe(Pipe& p) {
  int fds[2];
  // O_CLOEXEC closes the original pipe ends in the child at exec; the copies dup2 makes on 1 and 2
  // lack that flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until the program has closed both; reading them together keeps a
// program that fills one pipe while we wait on the other from stalling.
void drain(Pipe& out, Pipe& err, ProgramOutput& result) {
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // A timeout of -1 waits with no limit; an interrupted wait is retried, and any other failure
    // returns with what was read so far.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
}

}  // namespace

util::Result<ProgramOutput> runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return util::fail("no program to run");
  Pipe out, err;
  if (!openPipe(out) || !openPipe(err)) return util::fail(argv[0] + ": " + std::strerror(errno));

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);

  std::vector<char*> args;
  // The list must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), environ);
  // Our copies of the write ends must go, or the reads below never see the end.
  out.write.reset();
  err.write.reset();
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return util::fail(argv[0] + ": " + std::strerror(rc));

  ProgramOutput result;
  drain(out, err, result);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return util::fail(argv[0] + ": " + std::strerror(errno));
  }
  // Exit status 3 gives 3; death by signal 9 gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace velmo::winservice
