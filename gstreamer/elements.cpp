/*
 * The type finder is registered only once the demuxer has been, and either failure returns FALSE.
 */
#include "elements.h"

#include "stream_typefind.h"
#include "wz_demux.h"

namespace wz::gst {

gboolean RegisterElements(GstPlugin* plugin) {
    return gst_element_register(plugin, "wzdemux", GST_RANK_PRIMARY, WZ_TYPE_DEMUX) && RegisterTypeFinder(plugin);
}

}  // namespace wz::gst
