#pragma once
// Runs the Python signer next to this file over a JSON list, in a sandbox of its own (HOME,
// TMPDIR and XDG_RUNTIME_DIR in a fresh folder), and gives back its JSON answer.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace sigv4_signer {

// `verify` selects the checking mode (received requests in, verdicts out).
inline nlohmann::json run(const nlohmann::json& input, bool verify = false) {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string tmpl = (base / "sigv4-py-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir(tmpl);
  std::ofstream(dir / "in.json") << input.dump();
  std::string script = std::string(TORVO_SOURCE_DIR) + "/tests/sigv4-signer/sigv4_signer.py";
  std::string in = (dir / "in.json").string(), out = (dir / "out.json").string();
  const char* path = std::getenv("PATH");
  std::vector<std::string> env_s = {"HOME=" + dir.string(), "TMPDIR=" + dir.string(),
                                    "XDG_RUNTIME_DIR=" + dir.string(), "PYTHONDONTWRITEBYTECODE=1",
                                    std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string py = "python3", flag = "--verify";
  std::vector<char*> argv = {py.data(), script.data()};
  if (verify) argv.push_back(flag.data());
  argv.push_back(in.data());
  argv.push_back(out.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("python3 did not start");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the Python signer failed");
  nlohmann::json result = nlohmann::json::parse(std::ifstream(dir / "out.json"));
  std::filesystem::remove_all(dir);
  return result;
}

}  // namespace sigv4_signer
