#include "client/context/drive_file_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace context {
namespace {

User FullUser() {
  return User{"Zo\xc3\xab \xc3\x9crban", "zoe@example.com", "drive#user", true, "0123",
              "https://x/p.png"};
}

// One record with every member set, nested objects and lists included.
DriveFile GoldenRecord() {
  DriveFile f;
  f.appProperties = {{"zeta", "last"},
                     {"Alpha", "A"},
                     {"alpha", "a<b>"},
                     {"\xc3\xa9t\xc3\xa9", "summer"},
                     {"", "empty key"}};
  f.capabilities = Capabilities{true, false, true, true, true,  true, true, true,
                                true, true,  true, true, false, true, true, true};
  f.contentHints = ContentHints{"x & y", Thumbnail{"iVBORw0KGgo=", "image/png"}};
  f.createdTime = "2017-03-04T05:06:07.123Z";
  f.description = "line1\nline2\r\ttab \x01\x08\x0c\x1f\x7f end";
  f.explicitlyTrashed = true;
  f.fileExtension = "pdf";
  f.folderColorRgb = "#8f8f8f";
  f.fullFileExtension = "tar.gz";
  f.hasAugmentedPermissions = true;
  f.hasThumbnail = true;
  f.headRevisionId = "0B-rev";
  f.iconLink = "https://example.com/icon?a=1&b=2";
  f.id = "1AbC_dEf-123";
  ImageMediaMetadata image;
  image.aperture = 2.8;
  image.cameraMake = "Can\"on";
  image.cameraModel = "EOS\\5D";
  image.colorSpace = "sRGB";
  image.exposureBias = -5e-324;
  image.exposureMode = "Auto";
  image.exposureTime = 1e-7;
  image.flashUsed = true;
  image.focalLength = 1.5e-7;
  image.height = 3000;
  image.isoSpeed = 100;
  image.lens = "EF 24-70mm";
  image.location = Location{1e21, 0.000001, -122.0840575};
  image.maxApertureValue = 1.7976931348623157e308;
  image.meteringMode = "Pattern";
  image.rotation = -90;
  image.sensor = "One-chip";
  image.subjectDistance = 9007199254740993;
  image.time = "2017:03:04 05:06:07";
  image.whiteBalance = "Auto";
  image.width = 4000;
  f.imageMediaMetadata = image;
  f.isAppAuthorized = true;
  f.kind = "drive#file";
  f.lastModifyingUser = FullUser();
  f.md5Checksum = "d41d8cd98f00b204e9800998ecf8427e";
  f.mimeType = "application/pdf";
  f.modifiedByMe = true;
  f.modifiedByMeTime = "2018-01-01T00:00:00Z";
  f.modifiedTime = "2018-01-02T03:04:05.6Z";
  // Escapes of every kind, valid non-ASCII characters, and bytes that are not UTF-8: a lone
  // 0xff, a cut-short sequence and an encoded surrogate.
  f.name =
      "R\xc3\xa9sum\xc3\xa9 <draft> & \"final\" \\ \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80 "
      "\xef\xbf\xbd "
      "\xff\xe2\x82 \xed\xa0\x80.pdf";
  f.originalFilename = "resume.pdf";
  f.ownedByMe = true;
  f.owners = {FullUser(), User{}};
  f.parents = {"root", "0Bparent"};
  Permission permission{true,
                        "Team",
                        "example.com",
                        "team@example.com",
                        "2030-01-01T00:00:00Z",
                        "perm1",
                        "drive#permission",
                        "",
                        "writer",
                        {},
                        "group"};
  permission.teamDrivePermissionDetails = {PermissionDetail{true, "0Bparent", "writer", "file"},
                                           PermissionDetail{}};
  f.permissions = {permission};
  f.properties = {{"b", "2"}, {"a", "1"}};
  f.quotaBytesUsed = std::numeric_limits<std::int64_t>::min();
  f.shared = true;
  f.sharedWithMeTime = "2019-05-06T07:08:09Z";
  f.sharingUser = User{"S", "", "", false, "", ""};
  f.size = std::numeric_limits<std::int64_t>::max();
  f.spaces = {"drive", "appDataFolder"};
  f.starred = true;
  f.teamDriveId = "0AteamDrive";
  f.thumbnailLink = "https://x/t?sz=<s>";
  f.thumbnailVersion = -1;
  f.trashed = true;
  f.trashedTime = "2020-02-29T12:00:00Z";
  f.trashingUser = User{"", "", "", true, "", ""};
  f.version = 1024;
  f.videoMediaMetadata = VideoMediaMetadata{123456789012, -1, 1920};
  f.viewedByMe = true;
  f.viewedByMeTime = "2021-01-01T00:00:00Z";
  f.viewersCanCopyContent = true;
  f.webContentLink = "https://drive/x?id=1&export=download";
  f.webViewLink = "https://drive/view";
  f.writersCanShare = true;
  return f;
}

// The golden record's snapshot, byte for byte (one line, broken here for reading).
const char kGoldenSnapshot[] =
    R"({"appProperties":{"":"empty key","Alpha":"A","alpha":"a\u003cb\u003e","zeta":"last","été":"summer"},)"
    R"("capabilities":{"canAddChildren":true,"canCopy":true,"canDelete":true,"canDownload":true,)"
    R"("canEdit":true,"canListChildren":true,"canMoveItemIntoTeamDrive":true,"canMoveTeamDriveItem":true,)"
    R"("canReadRevisions":true,"canReadTeamDrive":true,"canRemoveChildren":true,"canShare":true,)"
    R"("canTrash":true,"canUntrash":true},)"
    R"("contentHints":{"indexableText":"x \u0026 y","thumbnail":{"image":"iVBORw0KGgo=","mimeType":"image/png"}},)"
    R"("createdTime":"2017-03-04T05:06:07.123Z",)"
    R"("description":"line1\nline2\r\ttab \u0001\u0008\u000c\u001f)"
    "\x7f"
    R"( end",)"
    R"("explicitlyTrashed":true,"fileExtension":"pdf","folderColorRgb":"#8f8f8f","fullFileExtension":"tar.gz",)"
    R"("hasAugmentedPermissions":true,"hasThumbnail":true,"headRevisionId":"0B-rev",)"
    R"("iconLink":"https://example.com/icon?a=1\u0026b=2","id":"1AbC_dEf-123",)"
    R"("imageMediaMetadata":{"aperture":2.8,"cameraMake":"Can\"on","cameraModel":"EOS\\5D","colorSpace":"sRGB",)"
    R"("exposureBias":-5e-324,"exposureMode":"Auto","exposureTime":1e-7,"flashUsed":true,"focalLength":1.5e-7,)"
    R"("height":3000,"isoSpeed":100,"lens":"EF 24-70mm",)"
    R"("location":{"altitude":1e+21,"latitude":0.000001,"longitude":-122.0840575},)"
    R"("maxApertureValue":1.7976931348623157e+308,"meteringMode":"Pattern","rotation":-90,"sensor":"One-chip",)"
    R"("subjectDistance":9007199254740993,"time":"2017:03:04 05:06:07","whiteBalance":"Auto","width":4000},)"
    R"("isAppAuthorized":true,"kind":"drive#file",)"
    R"("lastModifyingUser":{"displayName":"Zoë Ürban","emailAddress":"zoe@example.com","kind":"drive#user",)"
    R"("me":true,"permissionId":"0123","photoLink":"https://x/p.png"},)"
    R"("md5Checksum":"d41d8cd98f00b204e9800998ecf8427e","mimeType":"application/pdf","modifiedByMe":true,)"
    R"("modifiedByMeTime":"2018-01-01T00:00:00Z","modifiedTime":"2018-01-02T03:04:05.6Z",)"
    R"("name":"Résumé \u003cdraft\u003e \u0026 \"final\" \\ \u2028\u2029 😀 � \ufffd\ufffd\ufffd \ufffd\ufffd\ufffd.pdf",)"
    R"("originalFilename":"resume.pdf","ownedByMe":true,)"
    R"("owners":[{"displayName":"Zoë Ürban","emailAddress":"zoe@example.com","kind":"drive#user","me":true,)"
    R"("permissionId":"0123","photoLink":"https://x/p.png"},{}],)"
    R"("parents":["root","0Bparent"],)"
    R"("permissions":[{"allowFileDiscovery":true,"displayName":"Team","domain":"example.com",)"
    R"("emailAddress":"team@example.com","expirationTime":"2030-01-01T00:00:00Z","id":"perm1",)"
    R"("kind":"drive#permission","role":"writer","teamDrivePermissionDetails":[{"inherited":true,)"
    R"("inheritedFrom":"0Bparent","role":"writer","teamDrivePermissionType":"file"},{}],"type":"group"}],)"
    R"("properties":{"a":"1","b":"2"},"quotaBytesUsed":"-9223372036854775808","shared":true,)"
    R"("sharedWithMeTime":"2019-05-06T07:08:09Z","sharingUser":{"displayName":"S"},)"
    R"("size":"9223372036854775807","spaces":["drive","appDataFolder"],"starred":true,)"
    R"("teamDriveId":"0AteamDrive","thumbnailLink":"https://x/t?sz=\u003cs\u003e","thumbnailVersion":"-1",)"
    R"("trashed":true,"trashedTime":"2020-02-29T12:00:00Z","trashingUser":{"me":true},"version":"1024",)"
    R"("videoMediaMetadata":{"durationMillis":"123456789012","height":-1,"width":1920},)"
    R"("viewedByMe":true,"viewedByMeTime":"2021-01-01T00:00:00Z","viewersCanCopyContent":true,)"
    R"("webContentLink":"https://drive/x?id=1\u0026export=download","webViewLink":"https://drive/view",)"
    R"("writersCanShare":true})"
    "\n";

TEST(EncodeDriveFile, WritesTheGoldenSnapshot) {
  auto text = EncodeDriveFile(GoldenRecord());
  ASSERT_TRUE(text.has_value()) << text.error().text;
  EXPECT_EQ(*text, kGoldenSnapshot);
}

TEST(EncodeDriveFile, LeavesOutEmptyMembersButWritesPresentObjects) {
  EXPECT_EQ(EncodeDriveFile(DriveFile{}).value(), "{}\n");
  DriveFile f;
  f.size = 0;
  f.trashed = false;
  f.capabilities = Capabilities{};
  f.imageMediaMetadata = ImageMediaMetadata{};
  f.imageMediaMetadata->location = Location{};
  f.imageMediaMetadata->aperture = -0.0;  // Zero, so empty.
  f.owners = {};
  f.appProperties = {};
  EXPECT_EQ(EncodeDriveFile(f).value(),
            "{\"capabilities\":{},\"imageMediaMetadata\":{\"location\":{}}}\n");
}

TEST(EncodeDriveFile, RefusesNumbersThatAreNotFinite) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    DriveFile f;
    f.imageMediaMetadata = ImageMediaMetadata{};
    f.imageMediaMetadata->location = Location{0, bad, 0};
    auto text = EncodeDriveFile(f);
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(text.error().text.find("latitude"), std::string::npos) << text.error().text;
  }
}

TEST(FormatJsonNumber, FollowsEcmaScriptNumberToString) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5, "1.5"},
      {100, "100"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1e21, "-1e+21"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-7, "-2.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {123.456, "123.456"},
      {1e300, "1e+300"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(FormatJsonNumber(value).value_or("?"), expected) << expected;
  EXPECT_FALSE(FormatJsonNumber(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(FormatJsonNumber(std::numeric_limits<double>::infinity()).has_value());
}

// ---- Reading ----

TEST(DecodeDriveFile, ReadsTheGoldenSnapshotBack) {
  DriveFile read;
  ASSERT_TRUE(DecodeDriveFile(kGoldenSnapshot, read).has_value());
  DriveFile expected = GoldenRecord();
  expected.name =
      "R\xc3\xa9sum\xc3\xa9 <draft> & \"final\" \\ \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80 "
      "\xef\xbf\xbd "
      "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.pdf";
  EXPECT_EQ(read, expected);
}

struct DecodeCase {
  const char* text;
  bool ok;
};

TEST(DecodeDriveFile, DecimalTextsMustBeStringsOfWholeNumbers) {
  const DecodeCase cases[] = {
      {R"({"size":"1024"})", true},
      {R"({"size":"-9223372036854775808"})", true},
      {R"({"size":"007"})", true},
      {R"({"size":1024})", false},
      {R"({"size":"9223372036854775808"})", false},
      {R"({"size":"1e3"})", false},
      {R"({"size":"1.0"})", false},
      {R"({"size":" 1"})", false},
      {R"({"size":"+1"})", false},
      {R"({"size":""})", false},
      {R"({"size":"-"})", false},
      {R"({"size":true})", false},
      {R"({"videoMediaMetadata":{"durationMillis":5}})", false},
      {R"({"videoMediaMetadata":{"durationMillis":"5","height":"5"}})", false},
      {R"({"videoMediaMetadata":{"height":1.5}})", false},
      {R"({"videoMediaMetadata":{"height":1e2}})", false},
      {R"({"videoMediaMetadata":{"height":9223372036854775808}})", false},
      {R"({"videoMediaMetadata":{"height":-9223372036854775808}})", true},
  };
  for (const DecodeCase& c : cases) {
    DriveFile f;
    EXPECT_EQ(DecodeDriveFile(c.text, f).has_value(), c.ok) << c.text;
  }
  DriveFile f;
  ASSERT_TRUE(DecodeDriveFile(R"({"size":"1024","quotaBytesUsed":"-5"})", f).has_value());
  EXPECT_EQ(f.size, 1024);
  EXPECT_EQ(f.quotaBytesUsed, -5);
  DriveFile bare;
  auto failed = DecodeDriveFile(R"({"id":"a","size":1024})", bare);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text,
            "cannot decode number into \"size\" (a 64-bit integer as a decimal text)");
  EXPECT_EQ(bare.id, "a");  // Kept from before the failure.
}

TEST(DecodeDriveFile, AcceptsNotANumberOnlyForTheMetadataNumbers) {
  DriveFile f;
  ASSERT_TRUE(
      DecodeDriveFile(R"({"imageMediaMetadata":{"aperture":"NaN","exposureBias":"Infinity",)"
                      R"("location":{"altitude":"-Infinity","latitude":1.25,"longitude":"NaN"}}})",
                      f)
          .has_value());
  EXPECT_TRUE(std::isnan(f.imageMediaMetadata->aperture));
  EXPECT_EQ(f.imageMediaMetadata->exposureBias, std::numeric_limits<double>::infinity());
  EXPECT_EQ(f.imageMediaMetadata->location->altitude, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(f.imageMediaMetadata->location->latitude, 1.25);
  EXPECT_TRUE(std::isnan(f.imageMediaMetadata->location->longitude));

  const DecodeCase refused[] = {
      {R"({"imageMediaMetadata":{"aperture":"nan"}})", false},
      {R"({"imageMediaMetadata":{"aperture":"1.5"}})", false},
      {R"({"imageMediaMetadata":{"aperture":"inf"}})", false},
      {R"({"imageMediaMetadata":{"height":"NaN"}})", false},
      {R"({"imageMediaMetadata":{"aperture":1e400}})", false},
      {R"({"size":"NaN"})", false},
      {R"({"videoMediaMetadata":{"durationMillis":"NaN"}})", false},
      {R"({"name":"NaN"})", true},
  };
  for (const DecodeCase& c : refused) {
    DriveFile g;
    EXPECT_EQ(DecodeDriveFile(c.text, g).has_value(), c.ok) << c.text;
  }
}

TEST(DecodeDriveFile, ReadsTheFirstValueMatchingNamesWithoutRegardToCase) {
  struct Case {
    const char* text;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {R"({"id":"a"} trailing data {)", "a", ""},
      {R"({"id":"a"}{"id":"b"})", "a", ""},
      {"  \n{\"id\":\"a\"}\n", "a", ""},
      {R"({"ID":"x","NaMe":"n"})", "x", "n"},
      {R"({"Name":"a","name":"b"})", "", "b"},
      {R"({"name":"b","NAME":"a"})", "", "a"},
      {R"({})", "", ""},
      {"null", "", ""},
      {R"({"unknown":{"deep":[1,{"x":null}]},"id":"k","ownersX":5})", "k", ""},
      {R"({"name":null,"owners":null,"capabilities":null,"size":null,"imageMediaMetadata":null})",
       "", ""},
  };
  for (const Case& c : cases) {
    DriveFile f;
    auto decoded = DecodeDriveFile(c.text, f);
    ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().text;
    EXPECT_EQ(f.id, c.id) << c.text;
    EXPECT_EQ(f.name, c.name) << c.text;
  }
  DriveFile folded;
  ASSERT_TRUE(
      DecodeDriveFile(
          R"({"IMAGEMEDIAMETADATA":{"Location":{"LATITUDE":2}},"AppProperties":{"K":"v"}})", folded)
          .has_value());
  EXPECT_EQ(folded.imageMediaMetadata->location->latitude, 2);
  EXPECT_EQ(folded.appProperties, (std::map<std::string, std::string>{{"K", "v"}}));
}

TEST(DecodeDriveFile, RefusesBrokenInputAndWrongTypes) {
  const char* cases[] = {
      "",
      "   ",
      R"({"id":"a")",
      R"({"id":"a",)",
      R"({"id":)",
      R"({"id":"a)",
      "[]",
      R"("text")",
      "5",
      R"({"trashed":"true"})",
      R"({"owners":{}})",
      R"({"owners":[5]})",
      R"({"parents":[1]})",
      R"({"appProperties":{"a":1}})",
      R"({"appProperties":[]})",
      R"({"capabilities":[]})",
      R"({"name":5})",
      "{\"name\":\"\xff\"}",
  };
  for (const char* text : cases) {
    DriveFile f;
    auto decoded = DecodeDriveFile(text, f);
    EXPECT_FALSE(decoded.has_value()) << text;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().text.empty());
    }
  }
}

// A member that names no field is skipped whatever its text: bytes that are not UTF-8 and
// surrogate escapes without their pair, in its value, its key or anywhere inside it. The members
// of the record keep refusing such text.
TEST(DecodeDriveFile, SkipsUnknownMembersWhateverTheirText) {
  const char* readable[] = {
      "{\"zz\":\"a\xff"
      "b\",\"id\":\"u\"}",
      R"({"zz":"\ud800","id":"u"})",
      R"({"zz":"\udc00x\ud800\ud800\udc00\ud800\u0041","id":"u"})",
      R"({"zz":"\ud800)"
      "\""
      R"(,"id":"u"})",
      "{\"zz\":[\"\xe2\x82\",{\"k\xff\":\"v\"},\"\xed\xa0\x80\"],\"id\":\"u\"}",
      "{\"a\xff\":{\"deep\":[1,\"\xc0\xaf\"]},\"id\":\"u\"}",
      "{\"a\xff\":\"b\xff\",\"id\":\"u\"}",
      "{\"Id\":\"u\",\"capabilities\":{\"zz\xff\":\"q\",\"canEdit\":true}}",
  };
  for (const char* text : readable) {
    SCOPED_TRACE(text);
    DriveFile f;
    auto decoded = DecodeDriveFile(text, f);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(f.id, "u");
  }
  DriveFile f;
  ASSERT_TRUE(
      DecodeDriveFile("{\"capabilities\":{\"zz\xff\":\"q\",\"canEdit\":true}}", f).has_value());
  EXPECT_TRUE(f.capabilities.value().canEdit);
  ASSERT_TRUE(DecodeDriveFile(R"({"name":"\ud83d\ude00\u00e9"})", f).has_value());
  EXPECT_EQ(f.name, "\xf0\x9f\x98\x80\xc3\xa9");

  const char* refused[] = {
      R"({"name":"\ud800"})",
      R"({"name":"\udc00"})",
      R"({"zz":1,"name":"ok\ud800\ud800"})",
      "{\"parents\":[\"a\",\"\xff\"]}",
      "{\"appProperties\":{\"k\":\"\xed\xa0\x80\"}}",
      "{\"appProperties\":{\"k\xff\":\"v\"}}",
      "{\"properties\":{\"k\xff\":{}}}",
      "{\"owners\":[{\"displayName\":\"\xe2\x82\"}]}",
      "{\"trashed\":\"\xff\"}",
      "\"\xff\"",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    DriveFile g;
    auto decoded = DecodeDriveFile(text, g);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().text.empty());
  }
}

TEST(DecodeDriveFile, SurvivesDeepNestingInSkippedMembers) {
  const size_t depth = 200000;
  std::string text =
      "{\"unknown\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"id\":\"k\"}";
  DriveFile f;
  ASSERT_TRUE(DecodeDriveFile(text, f).has_value());
  EXPECT_EQ(f.id, "k");
  std::string cut = "{\"unknown\":" + std::string(depth, '[');
  EXPECT_FALSE(DecodeDriveFile(cut, f).has_value());
}

// ---- Round trip ----

// Random records: members empty about half of the time, texts of any code points plus bytes
// that are not UTF-8, whose expected read-back form is built beside them.
class RecordMaker {
 public:
  explicit RecordMaker(std::uint64_t seed) : rng_(seed) {}

  // The record to save, and the record its snapshot must read back as.
  std::pair<DriveFile, DriveFile> Make() {
    DriveFile in;
    DriveFile out;
    Fill(in, out);
    return {in, out};
  }

 private:
  bool Chance() { return rng_() % 2 == 0; }

  void Text(std::string& a, std::string& b, bool valid_only = false) {
    a.clear();
    b.clear();
    if (Chance()) return;
    size_t n = rng_() % 12;
    for (size_t i = 0; i < n; ++i) {
      unsigned pick = rng_() % 10;
      if (!valid_only && pick == 0) {
        a += "\xff";
        b += "\xef\xbf\xbd";
        continue;
      }
      if (!valid_only && pick == 1) {
        a += "\xe2\x82";
        b += "\xef\xbf\xbd\xef\xbf\xbd";
        continue;
      }
      char32_t cp;
      switch (rng_() % 4) {
        case 0:
          cp = static_cast<char32_t>(rng_() % 0x80);
          break;
        case 1:
          cp = static_cast<char32_t>(0x80 + rng_() % 0x780);
          break;
        case 2:
          cp = static_cast<char32_t>(0x800 + rng_() % 0xf800);
          break;
        default:
          cp = static_cast<char32_t>(0x10000 + rng_() % 0x100000);
          break;
      }
      if (cp >= 0xd800 && cp <= 0xdfff) cp = 0x2028;
      std::string encoded = Utf8(cp);
      a += encoded;
      b += encoded;
    }
  }

  static std::string Utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xc0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xe0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      s += static_cast<char>(0xf0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      s += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return s;
  }

  void Flag(bool& a, bool& b) { a = b = Chance(); }
  void Integer(std::int64_t& a, std::int64_t& b) {
    a = b = Chance() ? 0 : static_cast<std::int64_t>(rng_()) >> (rng_() % 64);
  }
  void Number(double& a, double& b) {
    double v = 0;
    if (!Chance()) {
      do {
        std::uint64_t bits = rng_();
        std::memcpy(&v, &bits, sizeof v);
      } while (!std::isfinite(v));
    }
    a = b = v;
  }
  void Map(std::map<std::string, std::string>& a, std::map<std::string, std::string>& b) {
    a.clear();
    b.clear();
    size_t n = Chance() ? 0 : rng_() % 4;
    for (size_t i = 0; i < n; ++i) {
      std::string key, key_out, value, value_out;
      Text(key, key_out, true);
      Text(value, value_out);
      a[key] = value;
      b[key_out] = value_out;
    }
  }
  void Texts(std::vector<std::string>& a, std::vector<std::string>& b) {
    size_t n = Chance() ? 0 : rng_() % 4;
    a.resize(n);
    b.resize(n);
    for (size_t i = 0; i < n; ++i) Text(a[i], b[i]);
  }
  template <class T>
  void Optional(std::optional<T>& a, std::optional<T>& b) {
    a.reset();
    b.reset();
    if (Chance()) return;
    a.emplace();
    b.emplace();
    Fill(*a, *b);
  }
  template <class T>
  void List(std::vector<T>& a, std::vector<T>& b) {
    size_t n = Chance() ? 0 : rng_() % 3;
    a.resize(n);
    b.resize(n);
    for (size_t i = 0; i < n; ++i) Fill(a[i], b[i]);
  }

  void Fill(Capabilities& a, Capabilities& b) {
    bool* x[] = {&a.canAddChildren,
                 &a.canComment,
                 &a.canCopy,
                 &a.canDelete,
                 &a.canDownload,
                 &a.canEdit,
                 &a.canListChildren,
                 &a.canMoveItemIntoTeamDrive,
                 &a.canMoveTeamDriveItem,
                 &a.canReadRevisions,
                 &a.canReadTeamDrive,
                 &a.canRemoveChildren,
                 &a.canRename,
                 &a.canShare,
                 &a.canTrash,
                 &a.canUntrash};
    bool* y[] = {&b.canAddChildren,
                 &b.canComment,
                 &b.canCopy,
                 &b.canDelete,
                 &b.canDownload,
                 &b.canEdit,
                 &b.canListChildren,
                 &b.canMoveItemIntoTeamDrive,
                 &b.canMoveTeamDriveItem,
                 &b.canReadRevisions,
                 &b.canReadTeamDrive,
                 &b.canRemoveChildren,
                 &b.canRename,
                 &b.canShare,
                 &b.canTrash,
                 &b.canUntrash};
    for (size_t i = 0; i < std::size(x); ++i) Flag(*x[i], *y[i]);
  }
  void Fill(Thumbnail& a, Thumbnail& b) {
    Text(a.image, b.image);
    Text(a.mimeType, b.mimeType);
  }
  void Fill(ContentHints& a, ContentHints& b) {
    Text(a.indexableText, b.indexableText);
    Optional(a.thumbnail, b.thumbnail);
  }
  void Fill(Location& a, Location& b) {
    Number(a.altitude, b.altitude);
    Number(a.latitude, b.latitude);
    Number(a.longitude, b.longitude);
  }
  void Fill(ImageMediaMetadata& a, ImageMediaMetadata& b) {
    Number(a.aperture, b.aperture);
    Text(a.cameraMake, b.cameraMake);
    Text(a.cameraModel, b.cameraModel);
    Text(a.colorSpace, b.colorSpace);
    Number(a.exposureBias, b.exposureBias);
    Text(a.exposureMode, b.exposureMode);
    Number(a.exposureTime, b.exposureTime);
    Flag(a.flashUsed, b.flashUsed);
    Number(a.focalLength, b.focalLength);
    Integer(a.height, b.height);
    Integer(a.isoSpeed, b.isoSpeed);
    Text(a.lens, b.lens);
    Optional(a.location, b.location);
    Number(a.maxApertureValue, b.maxApertureValue);
    Text(a.meteringMode, b.meteringMode);
    Integer(a.rotation, b.rotation);
    Text(a.sensor, b.sensor);
    Integer(a.subjectDistance, b.subjectDistance);
    Text(a.time, b.time);
    Text(a.whiteBalance, b.whiteBalance);
    Integer(a.width, b.width);
  }
  void Fill(VideoMediaMetadata& a, VideoMediaMetadata& b) {
    Integer(a.durationMillis, b.durationMillis);
    Integer(a.height, b.height);
    Integer(a.width, b.width);
  }
  void Fill(User& a, User& b) {
    Text(a.displayName, b.displayName);
    Text(a.emailAddress, b.emailAddress);
    Text(a.kind, b.kind);
    Flag(a.me, b.me);
    Text(a.permissionId, b.permissionId);
    Text(a.photoLink, b.photoLink);
  }
  void Fill(PermissionDetail& a, PermissionDetail& b) {
    Flag(a.inherited, b.inherited);
    Text(a.inheritedFrom, b.inheritedFrom);
    Text(a.role, b.role);
    Text(a.teamDrivePermissionType, b.teamDrivePermissionType);
  }
  void Fill(Permission& a, Permission& b) {
    Flag(a.allowFileDiscovery, b.allowFileDiscovery);
    Text(a.displayName, b.displayName);
    Text(a.domain, b.domain);
    Text(a.emailAddress, b.emailAddress);
    Text(a.expirationTime, b.expirationTime);
    Text(a.id, b.id);
    Text(a.kind, b.kind);
    Text(a.photoLink, b.photoLink);
    Text(a.role, b.role);
    List(a.teamDrivePermissionDetails, b.teamDrivePermissionDetails);
    Text(a.type, b.type);
  }
  void Fill(DriveFile& a, DriveFile& b) {
    Map(a.appProperties, b.appProperties);
    Optional(a.capabilities, b.capabilities);
    Optional(a.contentHints, b.contentHints);
    Text(a.createdTime, b.createdTime);
    Text(a.description, b.description);
    Flag(a.explicitlyTrashed, b.explicitlyTrashed);
    Text(a.fileExtension, b.fileExtension);
    Text(a.folderColorRgb, b.folderColorRgb);
    Text(a.fullFileExtension, b.fullFileExtension);
    Flag(a.hasAugmentedPermissions, b.hasAugmentedPermissions);
    Flag(a.hasThumbnail, b.hasThumbnail);
    Text(a.headRevisionId, b.headRevisionId);
    Text(a.iconLink, b.iconLink);
    Text(a.id, b.id);
    Optional(a.imageMediaMetadata, b.imageMediaMetadata);
    Flag(a.isAppAuthorized, b.isAppAuthorized);
    Text(a.kind, b.kind);
    Optional(a.lastModifyingUser, b.lastModifyingUser);
    Text(a.md5Checksum, b.md5Checksum);
    Text(a.mimeType, b.mimeType);
    Flag(a.modifiedByMe, b.modifiedByMe);
    Text(a.modifiedByMeTime, b.modifiedByMeTime);
    Text(a.modifiedTime, b.modifiedTime);
    Text(a.name, b.name);
    Text(a.originalFilename, b.originalFilename);
    Flag(a.ownedByMe, b.ownedByMe);
    List(a.owners, b.owners);
    Texts(a.parents, b.parents);
    List(a.permissions, b.permissions);
    Map(a.properties, b.properties);
    Integer(a.quotaBytesUsed, b.quotaBytesUsed);
    Flag(a.shared, b.shared);
    Text(a.sharedWithMeTime, b.sharedWithMeTime);
    Optional(a.sharingUser, b.sharingUser);
    Integer(a.size, b.size);
    Texts(a.spaces, b.spaces);
    Flag(a.starred, b.starred);
    Text(a.teamDriveId, b.teamDriveId);
    Text(a.thumbnailLink, b.thumbnailLink);
    Integer(a.thumbnailVersion, b.thumbnailVersion);
    Flag(a.trashed, b.trashed);
    Text(a.trashedTime, b.trashedTime);
    Optional(a.trashingUser, b.trashingUser);
    Integer(a.version, b.version);
    Optional(a.videoMediaMetadata, b.videoMediaMetadata);
    Flag(a.viewedByMe, b.viewedByMe);
    Text(a.viewedByMeTime, b.viewedByMeTime);
    Flag(a.viewersCanCopyContent, b.viewersCanCopyContent);
    Text(a.webContentLink, b.webContentLink);
    Text(a.webViewLink, b.webViewLink);
    Flag(a.writersCanShare, b.writersCanShare);
  }

  std::mt19937_64 rng_;  // Seeded, so a failure can be replayed.
};

TEST(DriveFileJson, ManyRandomRecordsReadBackEqual) {
  RecordMaker maker(20240607);
  for (int i = 0; i < 2000; ++i) {
    auto [record, expected] = maker.Make();
    auto text = EncodeDriveFile(record);
    ASSERT_TRUE(text.has_value()) << i;
    ASSERT_EQ(text->find('\n'), text->size() - 1) << i;
    DriveFile read;
    auto decoded = DecodeDriveFile(*text, read);
    ASSERT_TRUE(decoded.has_value()) << i << ": " << decoded.error().text << "\n" << *text;
    ASSERT_EQ(read, expected) << i << "\n" << *text;
    // Writing what was read gives the same text again once bad bytes are replaced.
    EXPECT_EQ(EncodeDriveFile(read).value(), EncodeDriveFile(expected).value()) << i;
  }
}

}  // namespace
}  // namespace context
