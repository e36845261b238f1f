#pragma once
// A generated vynlang package for benchmarks and round-trip tests: several modules of
// structs, traits with impls, generic functions, loops, arrays and intrinsic calls, and
// a main module calling into each. Written to type-check, so the checker's benchmark
// can run over the same text.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vyn_testing {

struct GeneratedPackage {
  // Paths relative to the package folder; the first file is the entry.
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

namespace detail {

inline std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// The fixed part of module k: types, a trait, its impl and a generic helper.
inline std::string module_head(std::size_t k) {
  const std::string n = std::to_string(k);
  return "// Generated module " + n + ".\n"
         "pub struct Point" + n + "<T> {\n"
         "    pub x: T,\n"
         "    pub y: T,\n"
         "}\n"
         "\n"
         "pub struct Rect" + n + " {\n"
         "    pub w: Felt,\n"
         "    pub h: Felt,\n"
         "}\n"
         "\n"
         "pub trait Shape" + n + " {\n"
         "    fn area(self) -> Felt;\n"
         "    fn double_area(self) -> Felt;\n"
         "}\n"
         "\n"
         "impl Shape" + n + " for Rect" + n + " {\n"
         "    fn area(self) -> Felt {\n"
         "        self.w * self.h\n"
         "    }\n"
         "\n"
         "    fn double_area(self) -> Felt {\n"
         "        self.area() + self.area()\n"
         "    }\n"
         "}\n"
         "\n"
         "impl Rect" + n + " {\n"
         "    pub fn new(w: Felt, h: Felt) -> Rect" + n + " {\n"
         "        new Rect" + n + " { w, h }\n"
         "    }\n"
         "\n"
         "    pub fn scale(self, k: Felt) -> Rect" + n + " {\n"
         "        new Rect" + n + " { w: self.w * k, h: self.h * k }\n"
         "    }\n"
         "}\n"
         "\n"
         "pub fn first" + n + "<T>(p: Point" + n + "<T>) -> T {\n"
         "    p.x\n"
         "}\n"
         "\n";
}

// One working function of module k, number j.
inline std::string work_fn(std::size_t k, std::size_t j) {
  const std::string n = std::to_string(k);
  const std::string m = std::to_string(j);
  return "pub fn sum" + m + "(xs: [Felt; 8]) -> Felt {\n"
         "    let mut total = 0;\n"
         "    for i in 0..8 {\n"
         "        total += xs[i] * " + std::to_string(j % 7 + 1) + ";\n"
         "    }\n"
         "    total\n"
         "}\n"
         "\n"
         "pub fn work" + m + "(a: Felt, b: Felt) -> Felt {\n"
         "    // Geometry through the trait and the inherent impl.\n"
         "    let r = Rect" + n + "::new(a, b);\n"
         "    let s = r.scale(" + std::to_string(j % 5 + 2) + ");\n"
         "    let mut acc: Felt = s.double_area();\n"
         "    let arr = [a, b, a + b, a * b, 1, 2, 3, " + m + "];\n"
         "    acc = acc + sum" + m + "(arr);\n"
         "    let p = new Point" + n + " { x: acc, y: b };\n"
         "    let c: u32 = " + std::to_string(j % 100) + "u32;\n"
         "    let d = (c + 1u32) * 2u32;\n"
         "    if a == b {\n"
         "        acc = acc + first" + n + "(p);\n"
         "    } else if d > 10u32 {\n"
         "        acc = acc - (d as Felt);\n"
         "    } else {\n"
         "        acc = acc * 3;\n"
         "    };\n"
         "    let bits: [Felt; 8] = __split_bits(a, 8);\n"
         "    let h = hash([acc, a, b, __sum_bits(bits)]);\n"
         "    assert(acc != 0, \"accumulator must not vanish\");\n"
         "    let _g = hash_two_to_one(h, h);\n"
         "    acc\n"
         "}\n"
         "\n";
}

}  // namespace detail

// About `target_lines` lines spread over `modules` modules (at least one each).
inline GeneratedPackage generate_package(std::size_t target_lines, std::size_t modules = 8) {
  if (modules == 0) modules = 1;
  GeneratedPackage pkg;
  std::vector<std::string> texts(modules);
  std::vector<std::size_t> fns(modules, 0);
  std::size_t lines = 0;
  for (std::size_t k = 0; k < modules; ++k) {
    texts[k] = detail::module_head(k);
    lines += detail::count_lines(texts[k]);
  }
  // The main module takes about five lines per module.
  const std::size_t main_lines = 8 + modules * 2;
  std::size_t j = 0;
  while (lines + main_lines < target_lines || j < modules) {
    const std::size_t k = j % modules;
    const std::string f = detail::work_fn(k, fns[k]++);
    lines += detail::count_lines(f);
    texts[k] += f;
    ++j;
  }

  std::string main;
  for (std::size_t k = 0; k < modules; ++k) main += "mod m" + std::to_string(k) + ";\n";
  main += "\n// Entry of the generated package.\npub fn main(a: Felt, b: Felt) -> Felt {\n    let mut t = 0;\n";
  for (std::size_t k = 0; k < modules; ++k) {
    main += "    t = t + m" + std::to_string(k) + "::work0(a, b);\n";
  }
  main += "    t\n}\n";

  pkg.files.emplace_back("gen/src/main.vyn", main);
  for (std::size_t k = 0; k < modules; ++k) {
    pkg.files.emplace_back("gen/src/m" + std::to_string(k) + ".vyn", std::move(texts[k]));
  }
  for (const auto& [path, text] : pkg.files) {
    pkg.lines += detail::count_lines(text);
    pkg.bytes += text.size();
  }
  return pkg;
}

// Writes the package below `dir`; returns the entry file's path.
inline std::filesystem::path write_package(const GeneratedPackage& pkg,
                                           const std::filesystem::path& dir) {
  for (const auto& [relative, text] : pkg.files) {
    const std::filesystem::path p = dir / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  return dir / pkg.files.front().first;
}

}  // namespace vyn_testing
