/*
 * Inflates gzip data through a small buffer and reports bad input as failed gtest expectations.
 */
#include "tests/support/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vantrel::testing {

std::string gunzip(const std::string& gz) {
  z_stream z{};
  // 15 allows the largest window, and adding 16 makes zlib expect a gzip header.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  // Truncated input ends the loop too, because inflate returns Z_BUF_ERROR when it can make no
  // progress.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // one member, nothing after it
  inflateEnd(&z);
  return out;
}

}  // namespace vantrel::testing
