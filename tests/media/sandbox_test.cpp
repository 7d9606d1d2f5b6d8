// SPDX-License-Identifier: MIT
// The decoder's sandbox, tried by decoders that do what a library subverted by a crafted
// file would: each is stopped, and what it tried did not happen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "media/decoder/sandbox.h"
#include "media/decoder_client.h"
#include "media/private_files.h"
#include "tests/media/test_decoder_kinds.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::TestKind;

// Runs a test decoder program through the same client call that opens real sessions and checks how
// each attempt ends. The fixture points the client at that program, `Try` opens a session whose
// kind picks the decoder's behaviour, and `Why` reduces the outcome to a reason to compare. The
// program and the answer time are settings outside the fixture object, so `TearDown` puts them
// back for the tests that follow.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override { UseDecoderProgram(TSVR_TEST_DECODER); }
  void TearDown() override {
    UseDecoderProgram("");
    SetDecoderAnswerTime(20000);
  }
  static std::variant<DecoderSession, DecoderFailure> Try(TestKind kind, const std::string& payload,
                                                          std::vector<int> files = {}) {
    return DecoderSession::Open(
        {decoder::Kind(kind), {}, std::vector<uint8_t>(payload.begin(), payload.end()), std::move(files)});
  }
  // A session that opened is also given as Refused. The tests expect only Died, Late or NoDecoder,
  // so an unexpected success fails their comparison.
  static DecoderFailure::Why Why(const std::variant<DecoderSession, DecoderFailure>& r) {
    const auto* f = std::get_if<DecoderFailure>(&r);
    return f ? f->why : DecoderFailure::Refused;
  }
  test::TempDir dir;
};

TEST_F(Sandbox, ADecoderThatReachesBeyondItsInputIsStoppedAndNothingHappens) {
  test::WriteFile(dir.File("secret"), {'x'});
  // Another user's reach: a socket that listens, as a service on the machine would.
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(a.sun_path, dir.File("service").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 4), 0);
  chmod(dir.path().c_str(), 0777);  // no permission stands between the decoder and them
  chmod(dir.File("service").c_str(), 0777);
  const struct {
    TestKind kind;
    std::string payload;
  } tries[] = {
      {TestKind::OpenFile, dir.File("secret")},
      {TestKind::CreateFile, dir.File("planted")},
      {TestKind::RunProgram, "touch " + dir.File("ran")},
      {TestKind::ConnectSocket, dir.File("service")},
      {TestKind::TakeMemory, ""},
  };
  for (const auto& t : tries) {
#if defined(TSVR_ADDRESS_SANITIZER)
    if (t.kind == TestKind::TakeMemory) continue;  // no address-space limit beside the sanitizer's shadow
#endif
    // Stopped by the sandbox: a decoder that was merely refused would say so.
    EXPECT_EQ(Why(Try(t.kind, t.payload)), DecoderFailure::Died) << int(t.kind);
  }
  // The reason for the failure is not enough: these checks look for traces the attempts would have
  // left outside the decoder.
  EXPECT_NE(access(dir.File("planted").c_str(), F_OK), 0);
  EXPECT_NE(access(dir.File("ran").c_str(), F_OK), 0);
  EXPECT_LT(accept(listening, nullptr, nullptr), 0) << "the decoder reached the socket";
  close(listening);
}

TEST_F(Sandbox, ALibraryOpensItsInputAndScratchFilesByNameButCannotWriteTheInput) {
  test::WriteFile(dir.File("input"), {'d', 'a', 't', 'a'});
  UniqueFd input(open(dir.File("input").c_str(), O_RDONLY | O_CLOEXEC));
  auto r = Try(TestKind::UsesFiles, "kept in memory", {input.get()});
  ASSERT_TRUE(std::holds_alternative<DecoderSession>(r)) << std::get<DecoderFailure>(r).text;
  // The answer has three parts between bars: the input's contents, the finding that it could not
  // be written, and the payload sent above.
  EXPECT_EQ(std::get<DecoderSession>(r).opened().text, "data|read-only|kept in memory");
  EXPECT_EQ(test::ReadFile(dir.File("input")), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
}

TEST_F(Sandbox, EachInputHasAProcessOfItsOwnThatIsNotRoot) {
  for (int session = 0; session < 3; ++session) {
    auto r = Try(TestKind::ReportsItself, "");
    ASSERT_TRUE(std::holds_alternative<DecoderSession>(r));
    // The reference points into the session held by `r`, so it is valid only within this round.
    const std::vector<int64_t>& n = std::get<DecoderSession>(r).opened().numbers;
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[3], 1) << "a decoder process served a second input";
    // Only a test run as root demands that the decoder's IDs differ from the caller's; otherwise
    // the decoder is expected to keep the caller's user ID.
    if (geteuid() == 0) {
      EXPECT_NE(n[0], 0);
      EXPECT_NE(n[1], 0);
      EXPECT_NE(n[2], 0);
    } else {
      EXPECT_EQ(n[0], int64_t(getuid()));
    }
  }
}

TEST_F(Sandbox, ADecoderThatDoesNotAnswerIsEndedAndTheNextInputGetsAFreshOne) {
  SetDecoderAnswerTime(300);
  EXPECT_EQ(Why(Try(TestKind::Spin, "")), DecoderFailure::Late);
  // The shortened time still applies, so the fresh decoder must answer within it too.
  EXPECT_TRUE(std::holds_alternative<DecoderSession>(Try(TestKind::ReportsItself, "")));
}

TEST_F(Sandbox, AMissingDecoderProgramIsSaidPlainly) {
  UseDecoderProgram(dir.File("no-such-decoder"));
  auto r = Try(TestKind::ReportsItself, "");
  // This must stop the test on a mismatch: `std::get` below throws if `r` holds a session.
  ASSERT_EQ(Why(r), DecoderFailure::NoDecoder);
  EXPECT_NE(std::get<DecoderFailure>(r).text.find("no-such-decoder"), std::string::npos);
}

}  // namespace
}  // namespace tsvr
