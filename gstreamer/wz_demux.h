// wzdemux: the recordings' demuxer. One sink pad; sometimes pads video_%u, audio_%u and
// text_%u. Pull mode (a random-access source) builds the key-frame index at start and
// seeks by it; push mode works from whatever arrives, in any chunking.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define WZ_TYPE_DEMUX (wz_demux_get_type())
G_DECLARE_FINAL_TYPE(WzDemux, wz_demux, WZ, DEMUX, GstElement)

// The custom format of wall-clock dates: nanoseconds since 1970-01-01 00:00 of the
// recording's own local date and time, read as if it were UTC (the records' dates). Seek
// events and CONVERT queries take it; its nick is "wzdate".
GstFormat wz_demux_date_format(void);

G_END_DECLS
