// Failure texts shared by the formats tests.
#pragma once

#include "formats/byte_reader.h"

namespace formats_test {

inline const char* Describe(formats::Read read) {
  switch (read) {
    case formats::Read::Ok: return "ok";
    case formats::Read::End: return "a clean end";
    case formats::Read::Truncated: return "truncated";
    case formats::Read::Malformed: return "malformed";
  }
  return "?";
}

}  // namespace formats_test
