// \file
// \brief Fuzz target: any bytes as a foreign archive file, probed, checked
// with a password, listed, and read into a collecting writer through
// libarchive (twice when hard links are taken) as a conversion reads it.
//
// The bytes go into an in-memory file opened by its /proc path, the way
// the reader opens archives by name.  Whatever the bytes say, every entry
// taken has a safe relative name of its own (one the archive format can
// store when read for a conversion), links fit the archive format,
// listing counts what it takes, and every refusal has a message.  The
// collector's budget keeps a decompression bomb from filling memory.
// Seeds in seeds/foreign_reader_decode/ were written by bsdtar (zip, zip
// encrypted with the password "fuzz", 7z, ustar with links, cpio, ar, tar.gz,
// tar.xz, and an iso9660 image then gzipped to keep it small), gcab (cab),
// gzip, Python's tarfile (good-tar-odd-names: climbing and absolute names,
// hard links out of the tree and to a link, a link to the root and a file
// through it, a device), and the rar and lha samples of tests/io/data/;
// later ones by bsdtar and GNU tar from a tree with hard-link groups, a
// hard link to a symbolic link and a name holding ':' (cpio newc,
// tar.gz), by gzip (512 zero bytes, then data), by Python's tarfile (a
// file, a folder of its name and a member inside; a name with "..";
// gzipped) and a bsdtar zip cut short by 30 bytes (bad-zip-cut); then
// zips of a file and two symbolic links (a short target stored, a long one
// deflated where the tool deflates it) encrypted with "fuzz" by 7zz in the
// traditional way and with AES, and by Info-ZIP (zip -y -P), whose links'
// targets are read apart from the walk; two GNU tars joined and gzipped,
// a newc cpio followed by a gzipped one (as an initramfs image), an
// Info-ZIP zip whose third directory entry leads to the second member's
// header, and the lha sample with its third header's size byte zeroed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/name_rules.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace {

constexpr uint64_t kCollectBudget = 64ull << 20;

// storable: the names must suit the archive format, not only the disk.
void CheckEntries(const std::vector<kzel::Entry>& entries, bool storable) {
  std::set<std::string> names;
  for (const kzel::Entry& e : entries) {
    if (!(storable ? kzel::IsSafeRelativeName(e.name) : kzel::IsSafeDiskName(e.name)))
      __builtin_trap();
    if (!names.insert(e.name).second) __builtin_trap();
    if (e.link.size() > kzel::kMaxLinkLength) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("foreign", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  kzel::ProbeForeignArchive(path);
  std::string error;
  if (!kzel::ForeignArchiveInfo(path, "fuzz", &error) && error.empty()) __builtin_trap();

  std::vector<kzel::Entry> entries;
  kzel::ForeignReport report;
  error.clear();
  if (kzel::ListForeignArchive(path, &entries, &report, &error, nullptr, "")) {
    if (report.files + report.folders + report.links != entries.size()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  CheckEntries(entries, false);

  kzel::MemoryCollector collector(kCollectBudget);
  error.clear();
  const std::string password = "fuzz";
  if (!kzel::ReadForeignArchive({path, &password}, collector,
                                {.target = kzel::ForeignTarget::kArchive,
                                 .entries = &entries,
                                 .report = &report,
                                 .error = &error}) &&
      error.empty())
    __builtin_trap();
  CheckEntries(entries, true);
  close(fd);
  return 0;
}
