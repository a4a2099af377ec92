// What Windows reads from bubblefish.scr before it runs a line of it: the
// resource directory of the PE file, read here by a small reader of its own.
// The application manifest is there as resource 1 of type RT_MANIFEST and
// declares per-monitor DPI awareness, and the saver's cursors and icon are
// still beside it. Skipped where the cross-built saver is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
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

// The text of the first element of that name.
std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name + " ");
  if (open == std::string::npos) {
    return "(no " + name + ")";
  }
  const size_t start = xml.find('>', open) + 1;
  return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

TEST(ScrResources, TheManifestDeclaresPerMonitorDpiAwarenessBesideTheSaversResources) {
  const std::string scr = BF_WINDOWS_SCR;
  if (scr.empty()) {
    GTEST_SKIP() << "bubblefish.scr was not built: the build found no mingw-w64";
  }
  std::ifstream in(scr, std::ios::binary);
  ASSERT_TRUE(in) << scr;
  PeFile pe(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  std::string error;
  const auto resources = pe.ReadResources(&error);
  ASSERT_TRUE(resources) << error;

  // RT_CURSOR 1, RT_ICON 3, RT_GROUP_CURSOR 12, RT_GROUP_ICON 14, RT_MANIFEST 24.
  std::map<uint32_t, std::vector<uint32_t>> ids;
  for (const auto& [type, byId] : *resources)
    for (const auto& [id, data] : byId)
      ids[type].push_back(id);
  EXPECT_EQ(ids, (std::map<uint32_t, std::vector<uint32_t>>{
                     {1, {1, 2}}, {3, {1}}, {12, {2, 2194}}, {14, {1}}, {24, {1}}}));

  ASSERT_TRUE(resources->count(24) == 1 && resources->at(24).count(1) == 1) << "no manifest";
  const std::string manifest = resources->at(24).at(1);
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
