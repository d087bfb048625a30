#pragma once
// The explorer page's files, built into qv (serve_web_files.cpp is
// generated from tools/qv/web at build time).

#include <span>
#include <string_view>

namespace qv {

/// One file of the page, served at `url`.
struct WebFile {
  std::string_view url;
  std::string_view content_type;
  std::string_view bytes;
};

/// Every file of the page.
std::span<const WebFile> web_files();

/// True when three.js was available at build time, so the 3D viewer is built in.
bool web_has_3d();

}  // namespace qv
