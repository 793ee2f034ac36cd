// \file
// \brief The six extension lists and their lookup.
//
// Every list is lower case and no extension stands in two lists.  The map
// is filled once, on the first lookup, in the order text, code, executable,
// binary, media, compressed, and only read afterwards (no lock).
#include <string_view>
#include <unordered_map>

#include "analysis/content_classify.hpp"

namespace kzel {
namespace {

// Decides a file's content class from its name alone. FileExtension cuts the extension off the
// last path component and lower-cases it, and ExtensionKind looks that text up in the map that
// Extensions builds from the lists below through AddList. The map's keys are views of the string
// literals in these lists, so nothing is copied and the lists must keep static storage. An
// extension found in no list, such as "tar" or "ts", makes ExtensionKind answer false, and the
// caller has to look at the content instead.
constexpr std::string_view kTextExtensions[] = {
    "txt", "text", "md", "markdown", "rst", "adoc", "asciidoc", "org", "tex", "ltx", "bib",
    "sty", "log", "csv", "tsv", "psv", "json", "jsonl", "ndjson", "geojson", "ipynb", "xsd",
    "xsl", "xslt", "xhtml", "shtml", "mht", "mhtml", "svg", "rss", "atom", "yaml", "yml",
    "toml", "ini", "cfg", "conf", "config", "properties", "env", "reg", "inf", "desktop", "po",
    "pot", "srt", "vtt", "ass", "ssa", "eml", "mbox", "ics", "vcf", "rtf", "ps", "eps", "gv",
    "dot", "sln", "vcxproj", "csproj", "vbproj", "props", "targets", "resx", "xaml", "manifest",
    "nuspec", "wxs", "lock", "sum"};

// Markup such as "html" and "xml" counts as code here, while "xhtml" and "xsl" stand in the text
// list.
constexpr std::string_view kCodeExtensions[] = {
    "css", "scss", "sass", "less", "js", "mjs", "cjs", "jsx", "tsx", "vue", "svelte", "c",
    "h", "cc", "cpp", "cxx", "c++", "hpp", "hh", "hxx", "h++", "inl", "ipp", "tcc", "cs",
    "java", "kt", "kts", "scala", "groovy", "gradle", "go", "rs", "swift", "m", "mm", "py",
    "pyw", "pyi", "rb", "erb", "pl", "pm", "php", "phtml", "lua", "r", "jl", "dart", "hs",
    "lhs", "ml", "mli", "fs", "fsi", "fsx", "ex", "exs", "erl", "hrl", "clj", "cljs", "edn",
    "el", "lisp", "scm", "rkt", "nim", "zig", "v", "sv", "svh", "vhd", "vhdl", "asm", "s",
    "sh", "bash", "zsh", "fish", "ksh", "csh", "ps1", "psm1", "psd1", "bat", "cmd", "vbs",
    "vb", "bas", "frm", "sql", "ddl", "pas", "pp", "dpr", "ada", "adb", "ads", "f", "f90",
    "f95", "for", "cob", "cbl", "tcl", "awk", "sed", "diff", "patch", "mk", "mak", "cmake",
    "proto", "thrift", "graphql", "gql", "tf", "hcl", "nix", "xml", "html", "htm", "cshtml"};

constexpr std::string_view kExecutableExtensions[] = {
    "exe", "dll", "sys", "ocx", "cpl", "scr", "drv", "efi", "mui", "so", "ko", "o", "obj",
    "a", "lib", "dylib", "elf", "wasm", "dex", "node", "pdb", "pch", "ilk", "tlb", "dmp"};

// A Java ".class" file starts with CA FE BA BE, which ClassifyByMagic calls executable;
// ClassifyBytes asks for the extension first, so this row makes it binary.
constexpr std::string_view kBinaryExtensions[] = {"pyc", "pyo", "class"};

constexpr std::string_view kMediaExtensions[] = {
    "bmp", "dib", "tif", "tiff", "pgm", "ppm", "pbm", "pnm", "pam", "tga", "dds", "hdr",
    "psd", "dcm", "dicom", "fits", "fit", "fts", "nii", "raw", "wav", "wave", "aif", "aiff",
    "aifc", "au", "snd", "pcm", "db", "sqlite", "sqlite3", "db3", "mdb", "accdb", "dbf"};

// Office documents, "jar" and "apk" belong here because they are zip containers, whatever they
// hold inside.
constexpr std::string_view kCompressedExtensions[] = {
    "zip", "7z", "rar", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "zst", "tzst", "lz4",
    "lzma", "lz", "lzo", "br", "z", "cab", "arj", "ace", "sit", "sitx", "jar", "war", "ear",
    "apk", "aab", "ipa", "xpi", "crx", "whl", "nupkg", "vsix", "docx", "xlsx", "pptx", "docm",
    "xlsm", "pptm", "odt", "ods", "odp", "odg", "epub", "cbz", "cbr", "jpg", "jpeg", "jpe",
    "jfif", "png", "apng", "gif", "webp", "heic", "heif", "avif", "jxl", "jp2", "j2k", "mp3",
    "aac", "m4a", "m4b", "ogg", "oga", "opus", "flac", "wma", "ape", "wv", "mp4", "m4v", "mkv",
    "mka", "webm", "avi", "mov", "qt", "wmv", "asf", "flv", "f4v", "mpg", "mpeg", "m2ts", "mts",
    "vob", "3gp", "3g2", "woff", "woff2", "dmg", "deb", "rpm", "msi", "svgz", "snap", "squashfs"};

using ExtensionMap = std::unordered_map<std::string_view, ContentClass>;

template <size_t N>
void AddList(ExtensionMap* map, const std::string_view (&list)[N], ContentClass kind) {
  // Assignment through operator[] means that an extension added to two lists would silently take
  // the class of the list added last.
  for (const std::string_view ext : list) (*map)[ext] = kind;
}

const ExtensionMap& Extensions() {
  // Initialisation of a function-local static is thread-safe: concurrent first callers wait until
  // the lambda has returned, so no reader sees a half-filled map.
  static const ExtensionMap map = [] {
    ExtensionMap m;
    AddList(&m, kTextExtensions, ContentClass::kText);
    AddList(&m, kCodeExtensions, ContentClass::kCode);
    AddList(&m, kExecutableExtensions, ContentClass::kExecutable);
    AddList(&m, kBinaryExtensions, ContentClass::kBinary);
    AddList(&m, kMediaExtensions, ContentClass::kMedia);
    AddList(&m, kCompressedExtensions, ContentClass::kCompressed);
    return m;
  }();
  return map;
}

}  // namespace

std::string FileExtension(const std::string& name) {
  // Both separators count on every platform, so names with Windows paths split the same way
  // everywhere.
  const size_t slash = name.find_last_of("/\\");
  const size_t component = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // The dot is searched in the whole name, so it may lie in a directory: "a.b/c" has its dot at 1
  // and its component at 4, giving no extension. In "dir/.env" both are 4, also none. "a.tar.gz"
  // gives "gz".
  if (dot == std::string::npos || dot <= component || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool ExtensionKind(const std::string& name, ContentClass* out) {
  const std::string ext = FileExtension(name);
  // On both false returns *out is left unwritten, so callers must not read it then.
  if (ext.empty()) return false;
  const ExtensionMap& map = Extensions();
  const auto it = map.find(ext);
  if (it == map.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace kzel
