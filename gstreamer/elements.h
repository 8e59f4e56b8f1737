// Registers what the plugin holds: the wzdemux element and the recordings' typefinder. The
// plugin's entry calls it; a program may register them statically in its own process.
#pragma once

#include <gst/gst.h>

namespace wz::gst {

gboolean RegisterElements(GstPlugin* plugin);

}  // namespace wz::gst
