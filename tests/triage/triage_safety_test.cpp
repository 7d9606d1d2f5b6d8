// SPDX-License-Identifier: MIT
// tsvr-scan with its outputs beside its inputs: no input is ever replaced, every cure
// lands beneath DIR under a name of its own or is reported as failed, a signal ends
// the run cleanly, and names cannot drive the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

namespace fs = std::filesystem;
using test::Fat12Image;
using test::Format;
using test::ProcessResult;
using test::RunProgram;

std::vector<uint8_t> Infected(int virus, Format format = Format::M144) {
  Fat12Image image = Fat12Image::Make(format);
  image.Put(0, test::Infect(image.BootSector(), virus));
  return image.bytes();
}

std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  // The image records; the run record that opens the output and the summary that ends
  // it are none.
  for (std::string line; std::getline(in, line);)
    if (nlohmann::json j = nlohmann::json::parse(line); j["record"] == "image") lines.push_back(j);
  return lines;
}

class TriageSafety : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.File(name);
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFile(path, bytes);
    inputs[path] = bytes;
    return path;
  }
  // No input changed, by content or by name, whatever the run did.
  void TearDown() override {
    for (const auto& [path, bytes] : inputs) EXPECT_EQ(test::ReadFile(path), bytes) << path;
  }
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.path().filename().string().find(".tsvr-") != std::string::npos)
        found.push_back(e.path().string());
    return found;
  }
  test::TempDir dir;
  std::map<std::string, std::vector<uint8_t>> inputs;
};

TEST_F(TriageSafety, AnInputIsNeverACureTarget) {
  Put("in/x.img", Infected(17));
  Put("in/sub/y.img", Infected(2));
  Put("out/z.img", Infected(3));  // named below, and the target of in/z.img
  Put("in/z.img", Infected(4));
  fs::create_directories(dir.File("linked"));
  fs::create_hard_link(dir.File("in/x.img"), dir.File("linked/x.img"));
  const std::string scan = fs::absolute(test::ProgramPath("tsvr-scan")).string();
  struct Case {
    std::vector<std::string> args;
    size_t refused;  // records refused as "an input of this run"
  } cases[] = {
      {{"--json", "--overwrite", "--cure-to", dir.File("in"), dir.File("in")}, 3},
      {{"--json", "--overwrite", "--cure-to", dir.File("out"), dir.File("in/z.img"), dir.File("out/z.img")}, 2},
      // A hard link of an input is the input, whichever name reaches it.
      {{"--json", "--overwrite", "--cure-to", dir.File("linked"), dir.File("in/x.img")}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tsvr-scan"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // infected, beside the refused cures
    size_t refused = 0;
    for (const nlohmann::json& j : JsonLines(r.out)) {
      EXPECT_TRUE(j["curedTo"].is_null()) << j;
      refused += j.dump().find("is an input of this run") != std::string::npos;
    }
    EXPECT_EQ(refused, c.refused) << r.out;
  }
  // From inside the directory, as a user would type it.
  EXPECT_EQ(test::Shell("cd " + dir.File("in") + " && " + scan +
                        " --overwrite --cure-to . x.img >/dev/null 2>&1"),
            1);
  EXPECT_EQ(fs::hard_link_count(dir.File("in/x.img")), 2u);
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(TriageSafety, TheCopiesOfARunAreNoneOfItsInputs) {
  Put("box/x.img", Infected(17));
  const std::string cured = dir.File("box/cured");
  EXPECT_EQ(RunProgram({"tsvr-scan", "--cure-to", cured, dir.File("box")}).exitCode, 1);
  // Again: the copy inside the box is not scanned as an image of it.
  ProcessResult again = RunProgram({"tsvr-scan", "--overwrite", "--cure-to", cured, dir.File("box")});
  EXPECT_EQ(again.exitCode, 1) << again.out;
  EXPECT_NE(again.out.find("Images scanned: 1\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find(cured + "/x.img:"), std::string::npos) << again.out;
}

TEST_F(TriageSafety, CuresStayBeneathTheDirectoryAndKeepTheInputsMode) {
  Put("in/sub/x.img", Infected(17));
  Put("in/y.img", Infected(2));
  chmod(dir.File("in/y.img").c_str(), 0640);
  fs::create_directories(dir.File("out"));
  fs::create_directories(dir.File("elsewhere"));
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("out/sub"));
  ProcessResult r = RunProgram({"tsvr-scan", "--cure-to", dir.File("out"), dir.File("in")});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(dir.File("in/sub/x.img") + ": Form.A FOUND (not cured: cannot write into " +
                       dir.File("out") + "/sub: Too many levels of symbolic links"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
  ASSERT_TRUE(fs::exists(dir.File("out/y.img")));
  struct stat st {};
  ASSERT_EQ(stat(dir.File("out/y.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TriageSafety, TwoInputsOfOneNameNeverShareACure) {
  Put("a/x.img", Infected(17));
  Put("b/x.img", Infected(2));
  for (const char* jobs : {"1", "2"}) {
    fs::remove_all(dir.File("out"));
    ProcessResult r = RunProgram({"tsvr-scan", "--json", "-j", jobs, "--overwrite", "--cure-to",
                                  dir.File("out"), dir.File("a/x.img"), dir.File("b/x.img")});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["curedTo"], dir.File("out/x.img"));
    EXPECT_TRUE(lines[1]["curedTo"].is_null());
    EXPECT_NE(lines[1].dump().find("already the cured copy of another image"), std::string::npos);
    // The copy is a's: its scan is clean, and b's virus is not what was cured away.
    EXPECT_EQ(RunProgram({"tsvr-scan", dir.File("out/x.img")}).exitCode, 0);
  }
}

TEST_F(TriageSafety, AFailedCureIsOnTheLineAndCounted) {
  Put("in/x.img", Infected(17));
  Put("in/clean.img", Fat12Image::Make(Format::K720).bytes());
  test::WriteFile(dir.File("file"), {1});  // DIR is a file: nothing can be written
  for (const char* quiet : {"", "--quiet"}) {
    std::vector<std::string> args = {"tsvr-scan", "--cure-to", dir.File("file"), dir.File("in")};
    if (*quiet) args.push_back(quiet);
    ProcessResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(dir.File("in/x.img") + ": Form.A FOUND (not cured: cannot write into " +
                         dir.File("file") + ": Not a directory)\n"),
              std::string::npos)
        << r.out;
    if (!*quiet) {
      EXPECT_NE(r.out.find("Errors: 1\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Cured: 0\nCures failed: 1\n"), std::string::npos) << r.out;
    }
  }
}

// Runs tsvr-scan with its output into a pipe of one page, so that it stops with the
// pipe full; sends `signal` after the first line and then reads everything. With
// `copies`, the run's standard input is a pipe kept open, for an input "-" named last
// to hold the run: the signal comes once `copies` files stand in `cured`, and then the
// pipe is closed.
ProcessResult SignalledRun(const std::vector<std::string>& args, int signal, size_t copies = 0,
                           const std::string& cured = "") {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {};
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    close(out[0]), close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<std::string> copy = args;
    const std::string program = fs::absolute(test::ProgramPath("tsvr-scan")).string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]), close(in[0]);
  ProcessResult r;
  char c;
  while (!copies && read(out[0], &c, 1) == 1 && (r.out += c, c != '\n')) {
  }
  const auto named = [&] {
    size_t files = 0;
    std::error_code missing;  // until the run makes it
    for (const auto& e : fs::directory_iterator(cured, missing))
      files += e.path().filename().string().find(".tsvr-") == std::string::npos;
    return files;
  };
  for (int tries = 0; copies && named() < copies && tries < 3000; ++tries) usleep(10 * 1000);
  usleep(100 * 1000);
  kill(pid, signal);
  close(in[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST_F(TriageSafety, ASignalEndsTheRunOnWholeLinesWithoutDebris) {
  for (int i = 0; i < 120; ++i) Put("in/" + std::to_string(1000 + i) + ".img", Infected(17, Format::K360));
  struct Case {
    int signal;
    const char* form;
  } cases[] = {{SIGTERM, "--json"}, {SIGINT, ""}, {SIGINT, "--output"}};
  for (const Case& c : cases) {
    fs::remove_all(dir.File("out"));
    std::vector<std::string> args = {"-j", "4", "--cure-to", dir.File("out"), dir.File("in")};
    // Into --output's file the records of an interrupted run are not kept: nor are its
    // copies. Standard input named last holds the run until every other copy has its name.
    const bool report = std::string(c.form) == "--output";
    if (report) {
      args.insert(args.begin(), "--output=" + dir.File("report.txt"));
      args.push_back("-");
    } else if (*c.form) {
      args.insert(args.begin(), c.form);
    }
    ProcessResult r = SignalledRun(args, c.signal, report ? 120 : 0, dir.File("out"));
    EXPECT_EQ(r.exitCode, 128 + c.signal) << r.out;
    if (report) {
      EXPECT_FALSE(fs::exists(dir.File("report.txt")));
    } else {
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out.back(), '\n');
    }
    std::set<std::string> named;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (report) {
        ADD_FAILURE() << "a line on standard output: " << line;
      } else if (*c.form) {
        const nlohmann::json j = nlohmann::json::parse(line);  // whole, or this throws
        if (j.contains("curedTo") && j["curedTo"].is_string()) named.insert(j["curedTo"]);  // not the summary
      } else if (line.rfind(dir.File("in/"), 0) == 0) {
        EXPECT_NE(line.find(": Form.A FOUND"), std::string::npos) << line;
        named.insert(dir.File("out/") + fs::path(line.substr(0, line.find(':'))).filename().string());
      }
    }
    if (!*c.form) {
      EXPECT_NE(r.out.find("Images scanned: "), std::string::npos) << r.out;
    }
    EXPECT_TRUE(Temporaries().empty());
    // Every copy written has its line (with -o, none is left).
    for (const auto& e : fs::directory_iterator(dir.File("out")))
      EXPECT_TRUE(named.count(e.path().string())) << e.path();
  }
}

// A second signal ends the program at once, and its reports' temporary files go with it.
TEST_F(TriageSafety, ASecondSignalLeavesNoTemporaryReport) {
  Put("in/x.img", Infected(17));
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string program = fs::absolute(test::ProgramPath("tsvr-scan")).string(), page = dir.File("p.html"),
                    premis = dir.File("p.xml"), output = "--output=" + dir.File("r.txt"), image = dir.File("in/x.img");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    // Standard input, named last and kept open, holds the run.
    const char* argv[] = {program.c_str(), "--html", page.c_str(), "--premis", premis.c_str(), output.c_str(),
                          image.c_str(), "-", nullptr};
    execv(argv[0], const_cast<char**>(argv));
    _exit(127);
  }
  close(in[0]);
  for (int tries = 0; Temporaries().size() < 3 && tries < 3000; ++tries) usleep(1000);
  EXPECT_EQ(Temporaries().size(), 3u);
  usleep(100 * 1000);
  kill(pid, SIGINT);
  usleep(100 * 1000);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  for (const std::string& report : {page, premis, dir.File("r.txt")}) EXPECT_FALSE(fs::exists(report)) << report;
}

// The copies of an archive's members wait for their names until the archive is done:
// they share their directory's descriptor, so that a tar of 150 infected diskettes is
// cured and extracted whole under a limit of 64 open files.
TEST_F(TriageSafety, CopiesWaitingForTheirNamesShareTheirDirectorysDescriptor) {
  for (int i = 0; i < 150; ++i)
    Put("box/disks/" + std::to_string(1000 + i) + ".img", Infected(17, Format::K360));
  ASSERT_EQ(test::Shell("cd '" + dir.File("box") + "' && tar cf ../box.tar disks"), 0);
  int code = 0;
  const std::string out = test::ShellOutput(
      "ulimit -n 64 && exec '" + fs::absolute(test::ProgramPath("tsvr-scan")).string() + "' --quiet --cure-to '" +
          dir.File("out") + "' --extract '" + dir.File("sectors") + "' '" + dir.File("box.tar") + "'",
      &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  size_t cured = 0, extracted = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.File("out"))) cured += e.is_regular_file();
  for (const auto& e : fs::recursive_directory_iterator(dir.File("sectors"))) extracted += e.is_regular_file();
  EXPECT_EQ(cured, 150u);
  EXPECT_GE(extracted, 150u);
  EXPECT_TRUE(Temporaries().empty());
}

// A 2 GiB file, sparse, whose first sectors are an infected 1.44 MB diskette's: its cure
// reads and writes the diskette's sectors alone, says so, and is as sparse as it allows.
TEST_F(TriageSafety, AnOversizedRawFileIsCuredAsItsDisketteOnly) {
  const std::vector<uint8_t> diskette = Infected(17);
  const std::string big = dir.File("big.img");
  test::WriteFile(big, diskette);
  ASSERT_EQ(truncate(big.c_str(), off_t(2) << 30), 0);
  const ProcessResult r = RunProgram({"tsvr-scan", "--json", "--cure-to", dir.File("out"), big});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::vector<nlohmann::json> records = JsonLines(r.out);
  ASSERT_EQ(records.size(), 1u) << r.out;
  EXPECT_EQ(records[0]["sizeMatches"], false);
  EXPECT_EQ(records[0]["curedTo"], dir.File("out/big.img"));
  EXPECT_EQ(records[0]["cureNote"], "the copy holds the diskette's 1474560 bytes only: the " +
                                        std::to_string((uint64_t(2) << 30) - 1474560) + " bytes after them were left out");
  struct stat in {}, copy {};
  ASSERT_EQ(stat(big.c_str(), &in), 0);
  ASSERT_EQ(stat(dir.File("out/big.img").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, 1474560);
  // Where the file system keeps holes, the copy has them too: the diskette is mostly zeros.
  if (uint64_t(in.st_blocks) * 512 < uint64_t(in.st_size)) {
    EXPECT_LT(copy.st_blocks * 512, copy.st_size / 2);
  }
  EXPECT_EQ(RunProgram({"tsvr-scan", dir.File("out/big.img")}).exitCode, 0);  // cured
  // A few bytes after the diskette are kept, as a dump adds them.
  std::vector<uint8_t> trailing = diskette;
  trailing.resize(diskette.size() + 4096, 0xEE);
  Put("t.img", trailing);
  ASSERT_EQ(RunProgram({"tsvr-scan", "--cure-to", dir.File("out"), dir.File("t.img")}).exitCode, 1);
  const std::vector<uint8_t> kept = test::ReadFile(dir.File("out/t.img"));
  ASSERT_EQ(kept.size(), trailing.size());
  EXPECT_TRUE(std::equal(kept.begin() + long(diskette.size()), kept.end(), trailing.begin() + long(diskette.size())));
}

TEST_F(TriageSafety, NamesCannotDriveTheTerminal) {
  const std::string name = "e\x1b[31mred\nline\\.img";
  const std::string path = Put("box/" + name, Fat12Image::Make(Format::K720).bytes());
  ProcessResult text = RunProgram({"tsvr-scan", "--quiet", "--color=never", dir.File("box"), dir.File("box/no\x07pe")});
  EXPECT_EQ(text.out, dir.File("box/no\\ape") + ": ERROR No such file or directory\n");
  ProcessResult lines = RunProgram({"tsvr-scan", dir.File("box")});
  EXPECT_EQ(lines.out.substr(0, lines.out.find('\n') + 1),
            dir.File("box/e\\033[31mred\\nline\\\\.img") + ": OK\n");
  ProcessResult json = RunProgram({"tsvr-scan", "--json", dir.File("box")});
  EXPECT_EQ(JsonLines(json.out).at(0)["path"], path);
  ProcessResult csv = RunProgram({"tsvr-scan", "--csv", dir.File("box")});
  // A CSV cell shows control bytes as escapes too; the exact bytes go beside it.
  EXPECT_NE(csv.out.find("\n" + dir.File("box/e\\033[31mred\\nline\\.img") + ",clean,"), std::string::npos)
      << csv.out;

  // A terminal that says it has no colours gets none.
  const char* term = std::getenv("TERM");
  const std::string saved = term ? term : "";
  setenv("TERM", "dumb", 1);
  ProcessResult dumb = test::RunOnTerminal({"tsvr-scan", dir.File("box")}, {}, {});
  term ? setenv("TERM", saved.c_str(), 1) : unsetenv("TERM");
  EXPECT_NE(dumb.out.find(": OK"), std::string::npos) << dumb.out;
  EXPECT_EQ(dumb.out.find("\x1b[9"), std::string::npos) << dumb.out;
}

TEST_F(TriageSafety, OptionsThatContradictEachOtherAreRefused) {
  const std::string image = Put("x.img", Infected(17));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tsvr-scan", "--json", "--csv", image},
        std::vector<std::string>{"tsvr-scan", "--overwrite", image}}) {
    ProcessResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace tsvr
