/*
 * Takes a table of byte images through the chunk reader in the order a file walk uses: header,
 * payload, next header, all on one ByteReader. Each step depends on where the one before left the
 * reader, so the second header read also shows whether the payload and its pad byte were passed. A
 * case whose first header is not read ends there.
 */
#include "formats/riff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using formats::Read;
using formats_test::Describe;

struct ChunkCase {
  std::string what;
  Bytes bytes;
  Read header;            // the first header read
  Read payload = Read::Ok;  // its payload, when the header was read
  std::string present = "";  // the payload bytes there are
  Read next = Read::End;  // the header read after it
};

// "abcd", a little-endian size, then the rest.
Bytes Chunk(std::uint32_t size, const std::string& rest) {
  // The size is written as given and not measured from the rest, so a case can promise more than
  // it holds: Chunk(5, "xy") claims five bytes and has two.
  std::string b = "abcd";
  for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<char>(size >> shift));
  b += rest;
  return Bytes(b.begin(), b.end());
}

TEST(RiffChunks, HeaderPayloadAndPadFollowTheBounds) {
  const ChunkCase cases[] = {
      {"nothing at all", {}, Read::End},
      {"a whole chunk, then a clean end", Chunk(2, "xy"), Read::Ok, Read::Ok, "xy"},
      {"a header of 5 bytes", Bytes{'a', 'b', 'c', 'd', 1}, Read::Truncated},
      {"a payload cut off", Chunk(5, "xy"), Read::Ok, Read::Truncated, "xy"},
      {"a size near 4 GiB", Chunk(0xFFFFFFFFu, "x"), Read::Ok, Read::Truncated, "x"},
      {"an odd size with its pad, then a chunk", Chunk(1, std::string("x\0efgh\0\0\0\0", 10)),
       Read::Ok, Read::Ok, "x", Read::Ok},
      {"an odd size, the pad missing at the end", Chunk(1, "x"), Read::Ok, Read::Ok, "x"},
      {"an odd size, then a header cut off", Chunk(1, std::string("x\0efg", 5)), Read::Ok,
       Read::Ok, "x", Read::Truncated},
  };
  for (const ChunkCase& c : cases) {
    formats::ByteReader reader(c.bytes);
    formats::ChunkHeader header;
    const Read read = formats::ReadChunkHeader(reader, header);
    ASSERT_EQ(read, c.header) << c.what << ": the header read gave " << Describe(read);
    if (read != Read::Ok) {
      EXPECT_EQ(reader.Offset(), 0u) << c.what << ": a failed header read takes nothing";
      continue;
    }
    EXPECT_TRUE(header.Is("abcd")) << c.what;
    std::span<const std::uint8_t> payload;
    const Read body = formats::ReadChunkPayload(reader, header, payload);
    EXPECT_EQ(body, c.payload) << c.what << ": the payload read gave " << Describe(body);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), c.present) << c.what;
    // A payload cut off must still use up what there is: with size 5 and two bytes present, this
    // read gives End, not Truncated.
    const Read next = formats::ReadChunkHeader(reader, header);
    EXPECT_EQ(next, c.next) << c.what << ": the next header read gave " << Describe(next);
  }
}

}  // namespace
