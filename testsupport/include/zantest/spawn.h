#pragma once
// Starts a program the way the tests' roads do: from an argument vector,
// never through a shell, with the test's own variables before the rest of
// the environment, standard input from a file and output and errors into
// one file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace zantest {

// The variables given, then the process's own except those they name.
inline std::vector<std::string> environmentWith(std::vector<std::string> vars) {
  const std::size_t given = vars.size();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var(*e);
    const std::string name = var.substr(0, var.find('=') + 1);
    bool named = false;
    for (std::size_t i = 0; i < given && !named; ++i) named = vars[i].starts_with(name);
    if (!named) vars.push_back(var);
  }
  return vars;
}

// The started process, or -1 (and a test failure) when it could not start.
// Errors go into output unless errors names a file of their own; an empty
// name leaves them on the test's own standard error.
inline pid_t spawnWithFiles(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string> env, const std::string& input, const std::string& output,
                            const std::optional<std::string>& errors = std::nullopt) {
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!errors) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (!errors->empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // Nothing else the test process holds reaches the program (the test
  // runner's own log, for one), so a limit on its descriptors means what it says.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << program;
  return rc == 0 ? pid : -1;
}

}  // namespace zantest
