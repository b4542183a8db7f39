/*
 * Checks how media files are recognised: the name gives a kind and a content type, the leading
 * bytes give a format, and Validate accepts a file when the two agree. Inputs come from the sample
 * builders and are then cut, patched or extended so that one rule decides the result. detectFormat
 * is tried over the whole table, while the MP3, ftyp and EBML rules are also called directly for
 * their edge cases. An empty format string means that the content was not recognised.
 */
#include "assets/sniff.hpp"

#include <gtest/gtest.h>

#include "assets/samples.hpp"

namespace tavik::assets {
namespace {

using namespace samples;

TEST(KindTest, ExtensionTable) {
  struct Case {
    const char* name;
    const char* kind;
    const char* type;
  } cases[] = {
      {"a.png", "image", "image/png"},      {"a.JPG", "image", "image/jpeg"},
      {"a.jpeg", "image", "image/jpeg"},    {"a.gif", "image", "image/gif"},
      {"a.webp", "image", "image/webp"},    {"a.bmp", "image", "image/bmp"},
      {"a.mp3", "audio", "audio/mpeg"},     {"a.wav", "audio", "audio/wav"},
      {"a.ogg", "audio", "audio/ogg"},      {"a.M4A", "audio", "audio/mp4"},
      {"a.flac", "audio", "audio/flac"},    {"a.mp4", "video", "video/mp4"},
      {"a.webm", "video", "video/webm"},    {"a.mov", "video", "video/quicktime"},
      {"a.mkv", "video", "video/x-matroska"},
      {"a.svg", "", "application/octet-stream"},
      {"png", "", "application/octet-stream"},
      {"dir.png/file", "", "application/octet-stream"},
      {"dir.png\\file", "", "application/octet-stream"},
      {"x/.png", "image", "image/png"},
      {"a.png.txt", "", "application/octet-stream"},
  };
  // Case does not matter, only the last extension counts, and both kinds of slash end a folder
  // name. A name that is nothing but an extension still counts, as "x/.png" shows. An unsupported
  // name has an empty kind but still gets the generic content type.
  for (const auto& c : cases) {
    EXPECT_EQ(Kind(c.name), c.kind) << c.name;
    EXPECT_EQ(ContentType(c.name), c.type) << c.name;
  }
}

TEST(SniffTest, EveryFormatOfTheTable) {
  struct Case {
    std::string data;
    const char* format;
  } cases[] = {
      {png(), "png"},     {jpeg(), "jpeg"},        {gif(), "gif"},
      {"GIF87a" + filler(8), "gif"},               {webp(), "webp"},
      {bmp(), "bmp"},     {mp3Frame(), "mp3"},     {mp3WithID3(), "mp3"},
      {wav(), "wav"},     {ogg(), "ogg"},          {flac(), "flac"},
      {mp4(), "mp4"},     {m4a(), "m4a"},          {mov(), "mov"},
      {isoMedia("M4B ", {}), "m4a"},               {isoMedia("dash", {}), "mp4"},
      {isoMedia("XXXX", {"YYYY", "mp42"}), "mp4"},  // the first compatible brand that maps
      {isoMedia("XXXX", {"qt  ", "mp42"}), "mov"},
      {webm(), "webm"},   {mkv(), "mkv"},          {ebml("WebM"), "webm"},
      {"", ""},           {"hello world", ""},     {isoMedia("XXXX", {"YYYY"}), ""},
  };
  // With an unknown major brand the compatible ones are tried in order: XXXX and YYYY map to
  // nothing, then mp42 gives mp4. With "qt  " ahead of mp42 the answer is mov.
  for (const auto& c : cases) EXPECT_EQ(detectFormat(c.data), c.format) << c.format;
}

TEST(SniffTest, PrefixesTooShortForTheirRule) {
  // The PNG signature has eight bytes, so seven of them are not enough.
  EXPECT_EQ(detectFormat(png().substr(0, 7)), "");
  EXPECT_EQ(detectFormat("GIF89"), "");
  // The length is explicit because of the zero bytes. WEBP ends at byte 12, and this stops one
  // short.
  EXPECT_EQ(detectFormat(std::string("RIFF\0\0\0\0WEB", 11)), "");
  EXPECT_EQ(detectFormat(bytes({0xFF, 0xFB, 0x90})), "");   // a frame header needs 4 bytes
  EXPECT_EQ(detectFormat(mp4().substr(0, 15)), "");
}

TEST(SniffTest, MP3FrameHeaderRule) {
  struct Case {
    std::string header;
    bool ok;
  } cases[] = {
      {bytes({0xFF, 0xFB, 0x90, 0x64}), true},
      {bytes({0xFF, 0xF3, 0x10, 0x00}), true},   // MPEG-2, lowest usable bitrate
      {bytes({0xFF, 0xFB, 0xEF, 0x00}), false},  // sample rate index 3 (reserved)
      {bytes({0xFF, 0xFB, 0xE0, 0x00}), true},
      {bytes({0xFF, 0xDB, 0x90, 0x00}), false},  // no frame sync
      {bytes({0xFF, 0xEB, 0x90, 0x00}), false},  // version reserved
      {bytes({0xFF, 0xF9, 0x90, 0x00}), false},  // layer reserved
      {bytes({0xFF, 0xFB, 0x00, 0x00}), false},  // free bitrate
      {bytes({0xFF, 0xFB, 0xF0, 0x00}), false},  // bad bitrate
      {bytes({0xFF, 0xFB, 0x0F, 0x00}), false},
  };
  // In the third byte the upper four bits are the bitrate index and the next two the sample rate
  // index. 0xE0 gives 14 and 0, which is accepted; 0xEF gives 14 and 3, which is refused.
  for (const auto& c : cases) EXPECT_EQ(validMP3(c.header), c.ok) << testing::PrintToString(c.header);
}

TEST(SniffTest, ID3Tag) {
  // An empty tag puts the frame right after the ten-byte header.
  EXPECT_TRUE(validMP3(mp3WithID3(0)));
  // Needs more than two size bytes: 70000 is 4 * 16384 + 34 * 128 + 112, stored as 0, 4, 34, 112.
  EXPECT_TRUE(validMP3(mp3WithID3(70000)));
  // With the footer flag the frame begins ten bytes later.
  EXPECT_FALSE(validMP3(id3Tag(20, 0x10) + mp3Frame()));
  EXPECT_TRUE(validMP3(id3Tag(20, 0x10) + std::string(10, '\0') + mp3Frame()));
  // A size byte with its top bit set is not an ID3 size.
  std::string bad = mp3WithID3(100);
  // Byte 9 is the last of the four size bytes; 100 is 0x64 and becomes 0xE4.
  bad[9] = static_cast<char>(0x80 | bad[9]);
  EXPECT_FALSE(validMP3(bad));
  // Only three bytes after the tag: no room for a frame header.
  EXPECT_FALSE(validMP3(id3Tag(50) + bytes({0xFF, 0xFB, 0x90})));
  // Nine bytes, one less than the tag header needs.
  EXPECT_FALSE(validMP3(std::string("ID3\3\0\0\0\0\0", 9)));
  EXPECT_EQ(id3FrameOffset(id3Tag(300)), 310);
  // 10 for the header, 300 for the tag and 10 for the footer. Just the header is passed in, so the
  // offset may lie beyond the data and the caller has to check that.
  EXPECT_EQ(id3FrameOffset(id3Tag(300, 0x10).substr(0, 10)), 320);
}

TEST(SniffTest, StillImageBrandsAreRefusedAnywhereInTheBox) {
  EXPECT_EQ(bmffFormat(isoMedia("heic", {"mif1", "heic"})), "");
  // The major brand alone would give mp4; a still-image brand at the very end of the list
  // overrules it.
  EXPECT_EQ(bmffFormat(isoMedia("mp42", {"isom", "heic"})), "");
  EXPECT_EQ(bmffFormat(isoMedia("avif", {"mp42"})), "");
  // The minor version group is compared too.
  std::string minorIsBrand = be32(16) + "ftyp" + "mp42" + "msf1";
  EXPECT_EQ(bmffFormat(minorIsBrand), "");
  // A brand after the box's end does not count.
  std::string outside = be32(16) + "ftyp" + "mp42" + be32(0) + "heic";
  // The box declares 16 bytes and "heic" starts at byte 20, so it is not part of the brand list.
  EXPECT_EQ(bmffFormat(outside), "mp4");
}

TEST(SniffTest, FtypBoxSizeMustFit) {
  std::string d = mp4();
  // The sample is 72 bytes long, so a box of 73 runs past its end.
  std::string tooBig = be32(static_cast<uint32_t>(d.size() + 1)) + d.substr(4);
  EXPECT_EQ(bmffFormat(tooBig), "");
  // Size, type, major brand and minor version take 16 bytes, so 15 cannot hold them; the test
  // above accepts exactly 16.
  std::string tooSmall = be32(15) + d.substr(4);
  EXPECT_EQ(bmffFormat(tooSmall), "");
}

TEST(SniffTest, EBMLDocType) {
  EXPECT_EQ(ebmlFormat(ebml("webm", 0x80 | 33)), "");  // size 33 is above the limit
  EXPECT_EQ(ebmlFormat(ebml("webm", 0x00)), "");       // a zero first byte is no size
  EXPECT_EQ(ebmlFormat(ebml("other")), "");
  // A two-byte size form of the same value.
  std::string twoByte = bytes({0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x82, 0x40, 0x04}) + "webm";
  // 0x40 marks the two-byte form and leaves the value 4. There is no header size before the
  // DocType here, and it is found all the same.
  EXPECT_EQ(ebmlFormat(twoByte), "webm");
  // The DocType must lie inside the data.
  std::string cut = bytes({0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x82, 0x84}) + "web";
  // The size says four bytes but only three follow.
  EXPECT_EQ(ebmlFormat(cut), "");
  EXPECT_EQ(ebmlFormat(bytes({0x1A, 0x45, 0xDF, 0xA3}) + filler(30)), "");
}

TEST(ValidateTest, AcceptsMatchingContent) {
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"a.png", png()},  {"a.jpg", jpeg()},  {"A.JPEG", jpeg()}, {"a.gif", gif()},
      {"a.webp", webp()}, {"a.bmp", bmp()},  {"a.mp3", mp3Frame()}, {"b.mp3", mp3WithID3()},
      {"a.wav", wav()},  {"a.ogg", ogg()},   {"a.flac", flac()}, {"a.mp4", mp4()},
      {"a.m4a", m4a()},  {"a.mov", mov()},   {"a.webm", webm()}, {"a.mkv", mkv()},
  };
  // The jpg and jpeg extensions both accept the same sniffed format, in either case.
  for (const auto& c : cases) EXPECT_TRUE(Validate(c.name, c.data).has_value()) << c.name;
}

TEST(ValidateTest, Refusals) {
  struct Case {
    const char* name;
    std::string data;
    const char* message;
  } cases[] = {
      {"photo", png(), "unsupported file type: "},
      {"photo.", png(), "unsupported file type: ."},
      {"a.png", jpeg(), "asset content does not match file type"},
      {"a.jpg", png(), "asset content does not match file type"},
      // QuickTime content with the major brand isom sniffs as mp4.
      {"a.mov", isoMedia("isom", {"qt  "}), "asset content does not match file type"},
      // An MP4 whose only brand says audio.
      {"a.mp4", isoMedia("M4A ", {"M4A "}), "asset content does not match file type"},
      {"a.mp4", isoMedia("heic", {"mif1", "mp42"}), "asset content does not match file type"},
      {"a.webm", mkv(), "asset content does not match file type"},
      {"a.webm", ebml("webm", 0x80 | 33), "asset content does not match file type"},
      {"a.txt", "plain text", "asset content does not match file type"},
      {"a.png", "", "asset content does not match file type"},
  };
  // The first two rows have no usable extension and are refused by name, with the extension as
  // found in the message: nothing for "photo", a dot for "photo.". "a.txt" has one, so it gets the
  // mismatch message like the rest, and so does empty content.
  for (const auto& c : cases) {
    auto r = Validate(c.name, c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tavik::assets
