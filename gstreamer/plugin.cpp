// The GStreamer plugin "wzdecode": the wzdemux element and the recordings' typefinder.
#include <gst/gst.h>

#include "stream_typefind.h"
#include "wz_demux.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "wzdemux", GST_RANK_PRIMARY, WZ_TYPE_DEMUX) &&
           wz::gst::RegisterTypeFinder(plugin);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, wzdecode,
                  "Demuxer and typefinder for the wzdecode recording formats", PluginInit, WZ_PLUGIN_VERSION,
                  "unknown", "wzdecode", "local build")
