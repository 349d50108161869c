// The answer proof: a host signs the DTLS fingerprints of the offer and of its answer, and
// the viewer accepts the answer only from the key of the ID it dialled.
#include "device/proof.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "device/identity.hpp"

namespace velmo::device {
namespace {

// A seed of kSeedSize bytes, all equal to fill, gives the same identity on every run; fills 7 and
// 8 give two different hosts.
Identity identityOf(std::uint8_t fill) {
  auto made = Identity::fromSeed(std::vector<std::uint8_t>(kSeedSize, fill));
  EXPECT_TRUE(made);
  return *made;
}

// Replaces the first match only. The EXPECT flags a pattern that isn't found, so a case can't
// quietly test the unchanged text.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Only this offer's fingerprint line matters to the proof; the answer's fingerprint is signed
// together with it.
const std::string kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=fingerprint:sha-256 0A:1B:2C:3D\r\na=setup:actpass\r\n";
const std::string kAnswer =
    "v=0\r\no=- 3 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host\r\na=fingerprint:sha-256 AA:BB:CC:DD\r\na=setup:active\r\n";

TEST(DtlsFingerprintsTest, NormalisedSortedAndWithoutRepeats) {
  EXPECT_EQ(dtlsFingerprints(kAnswer), "sha-256 AA:BB:CC:DD");
  // The algorithm comes out lower-cased and the hex upper-cased, sorted so that "sha-1" comes
  // before "sha-256". The repeated sha-256 value is dropped, the entries are joined by ';', and
  // both \r\n and \n line ends are read.
  EXPECT_EQ(dtlsFingerprints("a=fingerprint:SHA-256 aa:bb\r\nm=x\r\na=fingerprint:sha-1 01\na=fingerprint:sha-256 AA:BB\n"),
            "sha-1 01;sha-256 AA:BB");
  // A fingerprint line with no value after the algorithm adds nothing, so the result is empty.
  EXPECT_EQ(dtlsFingerprints("v=0\r\na=setup:active\r\na=fingerprint:no-digest\r\n"), "");
}

TEST(AnswerProofTest, HoldsOnlyForTheDialledIDAndTheseTwoCertificates) {
  const auto host = identityOf(7);
  const auto other = identityOf(8);
  // Made once and reused, so each case changes only the inputs that provesAnswer checks.
  const auto proof = answerProof(host, kOffer, kAnswer);
  ASSERT_FALSE(proof.empty());

  struct Case {
    const char* name;
    std::string key, id, offer, answer, proof;
    bool proves;
  } cases[] = {
      {"the host's own answer", host.Key(), host.ConnectionID(), kOffer, kAnswer, proof, true},
      // Only the fingerprints are signed: the candidates and the rest of the text may differ.
      {"other lines changed", host.Key(), host.ConnectionID(), kOffer,
       replaced(kAnswer, "40000", "40001"), proof, true},
      {"another certificate in the answer", host.Key(), host.ConnectionID(), kOffer,
       replaced(kAnswer, "AA:BB:CC:DD", "AA:BB:CC:DE"), proof, false},
      {"answer for another viewer's offer", host.Key(), host.ConnectionID(),
       replaced(kOffer, "0A:1B:2C:3D", "0A:1B:2C:3E"), kAnswer, proof, false},
      {"answer without a fingerprint", host.Key(), host.ConnectionID(), kOffer,
       replaced(kAnswer, "a=fingerprint:sha-256 AA:BB:CC:DD\r\n", ""), proof, false},
      {"another ID dialled", host.Key(), other.ConnectionID(), kOffer, kAnswer, proof, false},
      {"another key that signs for its own ID", other.Key(), host.ConnectionID(), kOffer, kAnswer,
       answerProof(other, kOffer, kAnswer), false},
      {"the host's key, another key's signature", host.Key(), host.ConnectionID(), kOffer, kAnswer,
       answerProof(other, kOffer, kAnswer), false},
      {"no proof", host.Key(), host.ConnectionID(), kOffer, kAnswer, "", false},
      {"proof not Base64", host.Key(), host.ConnectionID(), kOffer, kAnswer, "!!!!", false},
      {"key not 32 bytes", "a2V5", host.ConnectionID(), kOffer, kAnswer, proof, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases show that provesAnswer holds only when the dialled ID belongs to the given key and
    // that key's signature covers both fingerprint sets; a missing or malformed proof or key
    // fails.
    EXPECT_EQ(provesAnswer(c.key, c.id, c.offer, c.answer, c.proof), c.proves);
  }
}

TEST(AnswerProofTest, NothingToSignWithoutAFingerprint) {
  // With no fingerprint in the answer, the proof is empty, which provesAnswer rejects, as the "no
  // proof" case shows.
  EXPECT_EQ(answerProof(identityOf(7), kOffer, "v=0\r\n"), "");
}

}  // namespace
}  // namespace velmo::device
