// The GStreamer plugin "wzdecode": the wzdemux element and the recordings' typefinder.
#include <gst/gst.h>

#include "elements.h"

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, wzdecode,
                  "Demuxer and typefinder for the wzdecode recording formats", wz::gst::RegisterElements,
                  WZ_PLUGIN_VERSION, "unknown", "wzdecode", "local build")
