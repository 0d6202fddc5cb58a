// Build-time tool: turns files into C++ sources compiled into the program.
//
//   embed assets <out.cpp> <namespace> <function> <folder>
//       every file under <folder>, compressed with zstd, as a table of
//       host::EmbeddedAsset returned by `std::span<const host::EmbeddedAsset> <function>()`
//   embed text <out.cpp> <namespace> <function> <file>
//       the file's bytes as `std::string_view <function>()`
//   embed bytes <out.cpp> <namespace> <function> <file>
//       the file's bytes as `std::span<const uint8_t> <function>()`
//
// The output is rewritten only when it changes, so nothing downstream
// rebuilds for an unchanged input.
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == text) return;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_array(std::ostringstream& out, const std::string& name, std::string_view bytes) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out << "\n ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string cxx_string(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
      quoted += escaped;
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

std::string compress(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 19);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string assets(const std::string& ns, const std::string& function, const fs::path& folder) {
  std::vector<fs::path> files;
  for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
    // A folder whose name begins with a dot holds the build's own notes
    // (the bundle's licences, say), not the page.
    if (entry->is_directory() && entry->path().filename().string().starts_with('.')) {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) files.push_back(entry->path());
  }
  std::sort(files.begin(), files.end());
  std::ostringstream out;
  out << "// Generated at build time from " << folder.filename().string() << "; do not edit.\n"
      << "#include \"host/assets.hpp\"\n\nnamespace " << ns << " {\nnamespace {\n\n";
  std::vector<std::pair<std::string, size_t>> rows;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string bytes = read_file(files[i]);
    write_array(out, "asset_" + std::to_string(i), compress(bytes));
    rows.emplace_back("/" + fs::relative(files[i], folder).generic_string(), bytes.size());
  }
  out << "\nconst zentrovask::host::EmbeddedAsset kAssets[] = {\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    out << "    {" << cxx_string(rows[i].first) << ", asset_" << i << ", " << rows[i].second << "},\n";
  }
  if (rows.empty()) out << "    {\"\", {}, 0},\n";
  out << "};\n\n}  // namespace\n\nstd::span<const zentrovask::host::EmbeddedAsset> " << function << "() {\n"
      << "  return std::span(kAssets).first(" << rows.size() << ");\n}\n\n}  // namespace " << ns << "\n";
  return out.str();
}

std::string single(const std::string& kind, const std::string& ns, const std::string& function, const fs::path& file) {
  std::string bytes = read_file(file);
  std::ostringstream out;
  out << "// Generated at build time from " << file.filename().string() << "; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\nnamespace " << ns << " {\nnamespace {\n\n";
  write_array(out, "kBytes", bytes);
  out << "\n}  // namespace\n\n";
  if (kind == "text") {
    out << "std::string_view " << function << "() {\n  return std::string_view(reinterpret_cast<const char*>(kBytes), "
        << bytes.size() << ");\n}\n";
  } else {
    out << "std::span<const uint8_t> " << function << "() {\n  return std::span<const uint8_t>(kBytes, " << bytes.size()
        << ");\n}\n";
  }
  out << "\n}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: embed assets|text|bytes <out.cpp> <namespace> <function> <input>\n";
    return 2;
  }
  try {
    std::string kind = argv[1];
    std::string text = kind == "assets" ? assets(argv[3], argv[4], argv[5]) : single(kind, argv[3], argv[4], argv[5]);
    write_if_changed(argv[2], text);
  } catch (const std::exception& e) {
    std::cerr << "embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
