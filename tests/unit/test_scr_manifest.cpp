// What Windows reads from bubblefish.scr before it runs a line of it: the
// resource directory of the PE file, read here by a small reader of its own.
// The application manifest is there as resource 1 of type RT_MANIFEST and
// declares per-monitor DPI awareness; string 1, the name the Screen Saver
// settings list it by, is "Bubblefish"; the version information names the
// project's version and LICENSE's copyright; and the saver's cursors and
// icon are still beside them. Skipped where the cross-built saver is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A PE file's resources: type -> id -> the bytes of its first language.
using Resources = std::map<uint32_t, std::map<uint32_t, std::string>>;

class PeFile {
 public:
  explicit PeFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // The resources, or nothing with `error` set.
  std::optional<Resources> ReadResources(std::string* error) const {
    const auto peAt = U32(0x3C);
    if (!peAt || U32(*peAt) != 0x00004550u) {
      *error = "no PE signature";
      return std::nullopt;
    }
    const size_t coff = *peAt + 4;
    const auto sections = U16(coff + 2);
    const auto optionalSize = U16(coff + 16);
    const size_t optional = coff + 20;
    if (!sections || !optionalSize || U16(optional) != 0x20B) {
      *error = "not a 64-bit PE file";
      return std::nullopt;
    }
    // The data directories of PE32+ start 112 bytes in; the resource table
    // is the third.
    const auto rva = U32(optional + 112 + 2 * 8);
    if (!rva || *rva == 0) {
      *error = "no resource directory";
      return std::nullopt;
    }
    sectionTable_ = optional + *optionalSize;
    sectionCount_ = *sections;
    const auto base = Offset(*rva);
    if (!base) {
      *error = "the resource directory is in no section";
      return std::nullopt;
    }
    Resources resources;
    for (const auto& [type, typeTable] : Entries(*base, 0)) {
      for (const auto& [id, languages] : Entries(*base, typeTable)) {
        const auto entries = Entries(*base, languages);
        if (entries.empty()) {
          continue;
        }
        const size_t leaf = *base + entries.front().second;
        const auto dataRva = U32(leaf), size = U32(leaf + 4);
        const auto at = dataRva ? Offset(*dataRva) : std::nullopt;
        if (!at || !size || *at + *size > bytes_.size()) {
          *error = "resource " + std::to_string(type) + "/" + std::to_string(id) + " is cut off";
          return std::nullopt;
        }
        resources[type][id] = std::string(bytes_.begin() + static_cast<ptrdiff_t>(*at),
                                          bytes_.begin() + static_cast<ptrdiff_t>(*at + *size));
      }
    }
    return resources;
  }

 private:
  std::optional<uint32_t> U16(size_t at) const {
    if (at + 2 > bytes_.size())
      return std::nullopt;
    return bytes_[at] | bytes_[at + 1] << 8;
  }
  std::optional<uint32_t> U32(size_t at) const {
    if (at + 4 > bytes_.size())
      return std::nullopt;
    return static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<uint32_t>(bytes_[at + 2]) << 16 |
           static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  // The file offset of a relative virtual address.
  std::optional<size_t> Offset(uint32_t rva) const {
    for (size_t i = 0; i < sectionCount_; i++) {
      const size_t s = sectionTable_ + i * 40;
      const auto address = U32(s + 12), size = U32(s + 16), raw = U32(s + 20);
      if (address && size && raw && rva >= *address && rva < *address + *size) {
        return *raw + (rva - *address);
      }
    }
    return std::nullopt;
  }
  // The entries with numbers for names of the directory `at` bytes into the
  // resources: id -> where its subdirectory or leaf is, the same way.
  std::vector<std::pair<uint32_t, uint32_t>> Entries(size_t base, size_t at) const {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    const size_t directory = base + at;
    const auto named = U16(directory + 12), numbered = U16(directory + 14);
    if (!named || !numbered) {
      return entries;
    }
    for (uint32_t i = *named; i < *named + *numbered; i++) {
      const size_t e = directory + 16 + i * 8;
      const auto id = U32(e), offset = U32(e + 4);
      if (id && offset) {
        entries.emplace_back(*id, *offset & 0x7FFFFFFF);
      }
    }
    return entries;
  }

  std::vector<uint8_t> bytes_;
  mutable size_t sectionTable_ = 0;
  mutable size_t sectionCount_ = 0;
};

// Little-endian 16-bit words of a resource.
uint32_t Word(const std::string& data, size_t at) {
  return static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
}
uint32_t Dword(const std::string& data, size_t at) {
  return Word(data, at) | Word(data, at + 2) << 16;
}

// UTF-16 text as ASCII, anything else written \uXXXX, so that a wrong
// character shows in a failure.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      narrow += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      narrow += escaped;
    }
  }
  return narrow;
}

// A block of RT_STRING: the 16 strings of ids 16 (n - 1) to 16 (n - 1) + 15,
// each a count of UTF-16 units and the units, or nothing where it is cut off.
std::optional<std::vector<std::u16string>> StringBlock(const std::string& data) {
  std::vector<std::u16string> strings;
  size_t at = 0;
  for (int i = 0; i < 16; i++) {
    if (at + 2 > data.size())
      return std::nullopt;
    const size_t length = Word(data, at);
    at += 2;
    if (at + 2 * length > data.size())
      return std::nullopt;
    std::u16string text;
    for (size_t c = 0; c < length; c++)
      text += static_cast<char16_t>(Word(data, at + 2 * c));
    strings.push_back(text);
    at += 2 * length;
  }
  return strings;
}

// A node of RT_VERSION: its length, the length of its value, its type (0
// binary, 1 text), its key in UTF-16, then its value and its children, each
// on a 4-byte boundary.
struct VersionNode {
  std::string key;
  std::string value;  // the bytes of a binary value
  std::string text;   // a text value
  std::vector<VersionNode> children;

  const VersionNode* Child(const std::string& name) const {
    for (const VersionNode& child : children)
      if (child.key == name)
        return &child;
    return nullptr;
  }
};

std::optional<VersionNode> ReadVersionNode(const std::string& data, size_t at, size_t end,
                                           std::string* error) {
  const auto aligned = [](size_t n) { return (n + 3) & ~size_t{3}; };
  if (at + 6 > end) {
    *error = "a node is cut off at " + std::to_string(at);
    return std::nullopt;
  }
  const size_t length = Word(data, at), valueLength = Word(data, at + 2);
  const uint32_t type = Word(data, at + 4);
  if (length < 6 || at + length > end || type > 1) {
    *error = "a node at " + std::to_string(at) + " has length " + std::to_string(length) +
             " and type " + std::to_string(type);
    return std::nullopt;
  }
  const size_t nodeEnd = at + length;
  VersionNode node;
  size_t p = at + 6;
  std::u16string key;
  for (; p + 2 <= nodeEnd && Word(data, p) != 0; p += 2)
    key += static_cast<char16_t>(Word(data, p));
  if (p + 2 > nodeEnd) {
    *error = "a key is not ended at " + std::to_string(at);
    return std::nullopt;
  }
  node.key = Narrow(key);
  p = aligned(p + 2);
  // A text value's length counts its UTF-16 units, its terminating zero
  // included; a binary one's counts bytes.
  const size_t valueBytes = type == 1 ? 2 * valueLength : valueLength;
  if (p + valueBytes > nodeEnd) {
    *error = "the value of " + node.key + " is cut off";
    return std::nullopt;
  }
  if (type == 1) {
    std::u16string text;
    for (size_t c = 0; c < valueLength && Word(data, p + 2 * c) != 0; c++)
      text += static_cast<char16_t>(Word(data, p + 2 * c));
    node.text = Narrow(text);
  } else {
    node.value = data.substr(p, valueBytes);
  }
  for (p = aligned(p + valueBytes); p < nodeEnd;) {
    auto child = ReadVersionNode(data, p, nodeEnd, error);
    if (!child)
      return std::nullopt;
    p = aligned(p + Word(data, p));
    node.children.push_back(std::move(*child));
  }
  return node;
}

// The project's version as the four numbers of a file version: "0.1" is
// 0.1.0.0.
std::vector<uint32_t> VersionNumbers(const std::string& version) {
  std::vector<uint32_t> numbers;
  std::istringstream in(version);
  std::string part;
  while (std::getline(in, part, '.'))
    numbers.push_back(static_cast<uint32_t>(std::stoul(part)));
  numbers.resize(4, 0);
  return numbers;
}

// LICENSE's copyright line.
std::string CopyrightLine() {
  std::ifstream in(std::string(BF_SOURCE_DIR) + "/LICENSE");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Copyright ", 0) == 0)
      return line;
  return "(LICENSE has no copyright line)";
}

// The text of the first element of that name.
std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name + " ");
  if (open == std::string::npos) {
    return "(no " + name + ")";
  }
  const size_t start = xml.find('>', open) + 1;
  return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

// The resources of the cross-built bubblefish.scr.
class ScrResources : public testing::Test {
 protected:
  void SetUp() override {
    const std::string scr = BF_WINDOWS_SCR;
    if (scr.empty()) {
      GTEST_SKIP() << "bubblefish.scr was not built: the build found no mingw-w64";
    }
    std::ifstream in(scr, std::ios::binary);
    ASSERT_TRUE(in) << scr;
    PeFile pe(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    std::string error;
    auto read = pe.ReadResources(&error);
    ASSERT_TRUE(read) << error;
    resources_ = std::move(*read);
  }
  // The resource of that type and id, or "" where there is none.
  std::string Resource(uint32_t type, uint32_t id) const {
    const auto byType = resources_.find(type);
    if (byType == resources_.end() || byType->second.count(id) == 0)
      return "";
    return byType->second.at(id);
  }

  Resources resources_;
};

TEST_F(ScrResources, HoldTheSaversOwnBesideTheManifestTheNameAndTheVersion) {
  // RT_CURSOR 1, RT_ICON 3, RT_STRING 6 (block 1: ids 0 to 15), RT_GROUP_CURSOR 12,
  // RT_GROUP_ICON 14, RT_VERSION 16, RT_MANIFEST 24.
  std::map<uint32_t, std::vector<uint32_t>> ids;
  for (const auto& [type, byId] : resources_)
    for (const auto& [id, data] : byId)
      ids[type].push_back(id);
  EXPECT_EQ(
      ids, (std::map<uint32_t, std::vector<uint32_t>>{
               {1, {1, 2}}, {3, {1}}, {6, {1}}, {12, {2, 2194}}, {14, {1}}, {16, {1}}, {24, {1}}}));
}

TEST_F(ScrResources, StringOneIsTheNameTheScreenSaverSettingsList) {
  const std::string data = Resource(6, 1);
  ASSERT_FALSE(data.empty()) << "no string block 1";
  const auto strings = StringBlock(data);
  ASSERT_TRUE(strings) << "string block 1 is cut off";
  std::vector<std::u16string> expected(16);
  expected[1] = u"Bubblefish";
  EXPECT_EQ(*strings, expected) << "string 1: " << Narrow(strings->at(1));
}

TEST_F(ScrResources, TheVersionInformationNamesTheProjectsVersionAndCopyright) {
  const std::string data = Resource(16, 1);
  ASSERT_FALSE(data.empty()) << "no version information";
  std::string error;
  const auto root = ReadVersionNode(data, 0, data.size(), &error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->key, "VS_VERSION_INFO");

  // VS_FIXEDFILEINFO: what Properties -> Details show as the file version.
  ASSERT_EQ(root->value.size(), 52u);
  const std::vector<uint32_t> version = VersionNumbers(BF_VERSION);
  const uint32_t high = version[0] << 16 | version[1], low = version[2] << 16 | version[3];
  struct Field {
    const char* name;
    size_t at;
    uint32_t expected;
  };
  for (const Field& field : std::vector<Field>{{"signature", 0, 0xFEEF04BD},
                                               {"structure version", 4, 0x00010000},
                                               {"file version, high", 8, high},
                                               {"file version, low", 12, low},
                                               {"product version, high", 16, high},
                                               {"product version, low", 20, low},
                                               {"flags", 28, 0},
                                               {"system: VOS_NT_WINDOWS32", 32, 0x40004},
                                               {"type: VFT_APP", 36, 1}}) {
    EXPECT_EQ(Dword(root->value, field.at), field.expected) << field.name;
  }

  // The strings of English (United States) in UTF-16, the only table.
  const VersionNode* strings = root->Child("StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  EXPECT_EQ(strings->children[0].key, "040904B0");
  std::map<std::string, std::string> values;
  for (const VersionNode& value : strings->children[0].children)
    values[value.key] = value.text;
  EXPECT_EQ(values,
            (std::map<std::string, std::string>{{"CompanyName", "the bubblefish authors"},
                                                {"FileDescription", "Bubblefish screen saver"},
                                                {"FileVersion", BF_VERSION},
                                                {"InternalName", "bubblefish"},
                                                {"LegalCopyright", CopyrightLine()},
                                                {"OriginalFilename", "bubblefish.scr"},
                                                {"ProductName", "Bubblefish"},
                                                {"ProductVersion", BF_VERSION}}));

  // The same language and code page in the translation list.
  const VersionNode* variables = root->Child("VarFileInfo");
  ASSERT_NE(variables, nullptr);
  const VersionNode* translation = variables->Child("Translation");
  ASSERT_NE(translation, nullptr);
  EXPECT_EQ(translation->value, std::string("\x09\x04\xB0\x04", 4));
}

TEST_F(ScrResources, TheManifestDeclaresPerMonitorDpiAwareness) {
  const std::string manifest = Resource(24, 1);
  ASSERT_FALSE(manifest.empty()) << "no manifest";

  EXPECT_EQ(manifest.rfind("<?xml", 0), 0u) << "the manifest is the XML itself";
  // Windows 10 1703 and later: per monitor, version 2 (1607: version 1).
  EXPECT_EQ(ElementText(manifest, "dpiAwareness"), "PerMonitorV2, PerMonitor");
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">"),
            std::string::npos);
  // Older systems read only dpiAware: aware of the system's DPI.
  EXPECT_EQ(ElementText(manifest, "dpiAware"), "true");
  EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/"
                          "WindowsSettings\">"),
            std::string::npos);
  // Both inside the application's windowsSettings.
  const size_t settings = manifest.find("<asmv3:windowsSettings>");
  const size_t end = manifest.find("</asmv3:windowsSettings>");
  ASSERT_NE(settings, std::string::npos);
  EXPECT_LT(settings, manifest.find("<dpiAware "));
  EXPECT_GT(end, manifest.find("<dpiAwareness "));
}

}  // namespace
