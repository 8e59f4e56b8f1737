// The typefinder: recognises the three recording formats by content.
#pragma once

#include <gst/gst.h>

namespace wz::gst {

// Caps the typefinder suggests and the demuxer's sink pad takes.
inline constexpr const char* kStreamMediaType = "application/x-wz-stream";

gboolean RegisterTypeFinder(GstPlugin* plugin);

}  // namespace wz::gst
