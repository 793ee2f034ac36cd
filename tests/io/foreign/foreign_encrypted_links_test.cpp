// Symbolic links in an encrypted zip, whose targets are stored encrypted as
// any member's data, extracted to disk and converted with their targets
// decrypted.  What the walk makes of them (listing, a missing or wrong
// password, links left out) is in foreign_read_test.cpp's table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

TEST(ForeignEncryptedLinks, ExtractionAndConversionRestoreTheTargets) {
  for (const char* method : {"ZipCrypto", "AES256"}) {
    SCOPED_TRACE(method);
    test::TempFolder tmp;
    const fs::path zip = test::EncryptedLinksZip(tmp.path(), method);
    const std::string password = "secret";
    fs::create_directories(tmp / "out");
    DiskWriter disk((tmp / "out").string(), false);
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ReadForeignArchive({zip.string(), &password}, disk,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    EXPECT_EQ(test::TreeContents(tmp / "out"), test::TreeContents(tmp / "src"));

    ArchiveInfo info;
    ASSERT_TRUE(ConvertArchive(zip.string(), (tmp / "x.zel").string(), test::FastConvertSettings("-1"), password,
                               &report, &info, &error, nullptr))
        << error;
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_EQ(test::ArchiveContents((tmp / "x.zel").string(), password), test::TreeContents(tmp / "src"));
  }
}

}  // namespace
}  // namespace kzel
