#pragma once
// PEM text (RFC 7468): the one reader of the tree, for trust anchors, certificate files and keys.
// Lines are read as written, with "\r\n" as well as "\n": a section starts at a line
// "-----BEGIN <label>-----" and ends at the line "-----END <label>-----"; its body is base64, with
// white space allowed between the characters. Text outside sections is ignored.

#include <string>
#include <string_view>
#include <vector>

#include "tls/provider.h"

namespace tls::pem {

struct Section {
  enum class Kind {
    Block,
    // A section that cannot be read; `error` says why. A missing end line ends the reading.
    Malformed,
  };
  Kind kind = Kind::Block;
  std::string label;  // for a block
  Bytes der;          // the decoded body, for a block
  std::string error;  // for a malformed section
};

// Every section of the text, in order, malformed ones included.
std::vector<Section> read(std::string_view text);

// The decoded bodies of the blocks with the given label, in order; malformed sections are skipped.
std::vector<Bytes> decode(std::string_view text, std::string_view label);

// One block: the header line, the body in lines of 64 characters, the footer line.
std::string encode(std::string_view label, ByteView der);

}  // namespace tls::pem
