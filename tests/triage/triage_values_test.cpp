// SPDX-License-Identifier: MIT
// The values tsvr-scan reports for a moved original, in JSON and in the CSV columns,
// where the virus's parameter block gives another geometry than the image's own: the
// place in the image comes from the image, the logical sector from the parameter block.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "disk/bytes.h"
#include "support/fat12_fixture.h"
#include "tests/support/process.h"

namespace tsvr {
namespace {

using test::Fat12Image;
using test::Format;

// The fields of one CSV line: commas outside quotes split, "" inside quotes is a quote.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The CSV report of one image as column name -> value.
std::map<std::string, std::string> CsvRecord(const std::string& path) {
  const test::ProcessResult r = test::RunProgram({"tsvr-scan", "--csv", path});
  std::istringstream lines(r.out);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  const std::vector<std::string> names = CsvFields(header), values = CsvFields(row);
  EXPECT_EQ(names.size(), values.size()) << r.out;
  std::map<std::string, std::string> record;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) record[names[i]] = values[i];
  return record;
}

TEST(TriageValues, TheOriginalsPlaceComesFromTheImagesOwnGeometry) {
  // The virus's sector says 9 sectors a track on a 1.44 MB (18-sector) image. The drive
  // has 18: the search reads logical sector L at the CHS that 18 sectors a track give,
  // which lies at L in the image, where the original was put.
  struct Case {
    const char* what;
    int logical, cylinder, head, sector, physical;
    uint32_t badCluster;  // 0: in the system area
    ScrambleScheme scheme;
    const char* schemeName;
    int key;
    const char* area;
  } cases[] = {
      {"system area", 20, 0, 1, 3, 20, 0, ScrambleScheme::SingleByteKey, "xor-key", 0x6F,
       "system-area"},
      {"bad cluster", 131, 3, 1, 6, 131, 100, ScrambleScheme::None, "none", 0, "bad-cluster"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fat12Image image = Fat12Image::Make(Format::M144);
    const Sector original = image.BootSector();
    Sector virus = test::Infect(original, 17);
    Write16(&virus[24], 9);
    image.Put(0, virus);
    if (c.badCluster) image.MarkBad(c.badCluster);
    image.Put(c.physical, test::Scramble(original, c.scheme, 0x6F));
    const std::string path = dir.File(std::string(c.what) + ".img");
    test::WriteFile(path, image.bytes());

    const test::ProcessResult json = test::RunProgram({"tsvr-scan", "--json", path});
    const std::string record = json.out.substr(json.out.find('\n') + 1);  // after the run record
    const nlohmann::json o = nlohmann::json::parse(record.substr(0, record.find('\n')))["original"];
    ASSERT_TRUE(o.is_object()) << json.out;
    EXPECT_EQ(o["logicalSector"], c.logical);
    EXPECT_EQ(o["cylinder"], c.cylinder);
    EXPECT_EQ(o["head"], c.head);
    EXPECT_EQ(o["sector"], c.sector);
    EXPECT_EQ(o["byteOffset"], c.physical * 512);
    EXPECT_EQ(o["scheme"], c.schemeName);
    EXPECT_EQ(o["area"], c.area);

    std::map<std::string, std::string> csv = CsvRecord(path);
    EXPECT_EQ(csv["original_found"], "1");
    EXPECT_EQ(csv["original_logical_sector"], std::to_string(c.logical));
    EXPECT_EQ(csv["original_cylinder"], std::to_string(c.cylinder));
    EXPECT_EQ(csv["original_head"], std::to_string(c.head));
    EXPECT_EQ(csv["original_sector"], std::to_string(c.sector));
    EXPECT_EQ(csv["original_byte_offset"], std::to_string(c.physical * 512));
    EXPECT_EQ(csv["original_scheme"], c.schemeName);
    EXPECT_EQ(csv["original_key"], std::to_string(c.key));
    EXPECT_EQ(csv["original_area"], c.area);
    EXPECT_EQ(test::ReadFile(path), image.bytes());
  }
}

TEST(TriageValues, NoOriginalLeavesTheOriginalColumnsEmpty) {
  test::TempDir dir;
  Fat12Image image = Fat12Image::Make(Format::M144);
  image.Put(0, test::Infect(image.BootSector(), 17));
  const std::string path = dir.File("lost.img");
  test::WriteFile(path, image.bytes());
  std::map<std::string, std::string> csv = CsvRecord(path);
  EXPECT_EQ(csv["searched"], "1");
  EXPECT_EQ(csv["original_found"], "0");
  for (const char* column : {"original_logical_sector", "original_cylinder", "original_head",
                             "original_sector", "original_byte_offset", "original_scheme",
                             "original_key", "original_area"})
    EXPECT_EQ(csv[column], "") << column;
}

}  // namespace
}  // namespace tsvr
