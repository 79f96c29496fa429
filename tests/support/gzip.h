// Reading back the gzip files and answers the program writes.
#pragma once

#include <string>

namespace vantrel::testing {

// The bytes of one whole gzip member; the calling test fails when the input is not exactly one
// complete member (then the bytes read so far come back).
std::string gunzip(const std::string& gz);

}  // namespace vantrel::testing
