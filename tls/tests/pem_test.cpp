/*
 * Checks PEM writing against exact text, then feeds text built from it to the readers. The section
 * reader goes on after a bad section and reports it in its place among the good ones, while the
 * decoders that filter by label pass over it and return only the bytes that match.
 */
#include "tls/pem.h"

#include <gtest/gtest.h>

#include "tls/x509.h"

namespace {

using tls::Bytes;
using Kind = tls::pem::Section::Kind;

TEST(Pem, ReadsSectionsAndNamesTheFaults) {
  // A DER SEQUENCE holding INTEGER 5. Its 5 bytes encode to 8 base64 characters with one "=", so
  // padding is covered too.
  const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x05};
  const std::string cert = tls::pem::encode("CERTIFICATE", der);
  EXPECT_EQ(cert, "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string text;
    std::vector<std::pair<Kind, std::string>> want;  // kind, then the label or the error
  };
  // CRLF line ends and a space inside the base64 are accepted. A BEGIN line inside an open section
  // does not start a new one, so that input gives a single error.
  const Case cases[] = {
      {"before\n" + cert + "between\n" + tls::pem::encode("PRIVATE KEY", der) + "after",
       {{Kind::Block, "CERTIFICATE"}, {Kind::Block, "PRIVATE KEY"}}},
      {"-----BEGIN CERTIFICATE-----\r\nMAMC\r\n AQU=\r\n-----END CERTIFICATE-----\r\n",
       {{Kind::Block, "CERTIFICATE"}}},
      {"-----BEGIN CERT\n" + cert,
       {{Kind::Malformed, "illegal section start: -----BEGIN CERT"}, {Kind::Block, "CERTIFICATE"}}},
      {"-----BEGIN CERTIFICATE-----\nMAMCAQU=\n" + cert.substr(0, cert.find('\n') + 1),
       {{Kind::Malformed, "no end marker for section CERTIFICATE"}}},
      {"-----BEGIN X-----\nM*MCAQU=\n-----END X-----\n" + cert,
       {{Kind::Malformed, "invalid base64 in section X"}, {Kind::Block, "CERTIFICATE"}}},
      // An end line of another label does not end the section.
      {"-----BEGIN A-----\nMAMCAQU=\n-----END B-----\n", {{Kind::Malformed, "no end marker for section A"}}},
      {"no sections at all", {}},
  };
  for (const auto& c : cases) {
    const auto got = tls::pem::read(c.text);
    // Must stop the test on a mismatch, since the loop indexes want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].first) << c.text;
      EXPECT_EQ(got[i].kind == Kind::Block ? got[i].label : got[i].error, c.want[i].second) << c.text;
      if (got[i].kind == Kind::Block) {
        EXPECT_EQ(got[i].der, der) << c.text;
      }
    }
  }
}

TEST(Pem, DecodeKeepsOnlyTheLabelAsked) {
  const Bytes a = {1, 2, 3}, b(200, 7);
  const std::string text = tls::pem::encode("CERTIFICATE", a) + tls::pem::encode("PRIVATE KEY", a) +
                           "-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n" +
                           tls::pem::encode("CERTIFICATE", b);
  // The result keeps the order of the text, and the bad certificate between a and b does not end
  // the search.
  EXPECT_EQ(tls::pem::decode(text, "CERTIFICATE"), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(tls::x509::pem_certificates(text), (std::vector<Bytes>{a, b}));
  EXPECT_EQ(tls::x509::pem_decode(text, "PRIVATE KEY"), (std::vector<Bytes>{a}));
  // Long bodies are wrapped at 64 characters.
  const std::string wrapped = tls::pem::encode("CERTIFICATE", b);
  // The BEGIN line is 27 characters plus a newline, so the body starts at 28. The 200 bytes give
  // 268 characters, enough to fill the first line.
  EXPECT_EQ(wrapped.find('\n', 28) - 28, 64u);
}

}  // namespace
