#!/usr/bin/env python3
"""Serves recordings over RTSP through GStreamer's RTSP server and the wzdemux element.

    serve_rtsp.py cam.wzav            -> rtsp://HOST:8554/cam
    serve_rtsp.py /data/recordings    -> rtsp://HOST:8554/NAME for every recording in it
    rtsp://HOST:8554/cam?from=90              starts 90 s into the recording
    rtsp://HOST:8554/cam?from=1:30            the same
    rtsp://HOST:8554/cam?from=2021-06-15T12:30:00   at that wall-clock date (the
                                              recording's local time)

The pictures go out as they are recorded (H.264 or MPEG-4 Part 2, no re-encoding), the
sound as G.711 (mu-law or A-law as recorded; other codings are encoded to mu-law). Needs
the plugin on GST_PLUGIN_PATH (build/lib/gstreamer-1.0 in the build tree) and Debian's
gir1.2-gst-rtsp-server-1.0 and python3-gst-1.0.
"""
import argparse
import calendar
import datetime
import os
import re
import sys
import threading
import urllib.parse

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

PROBE_TIMEOUT_S = 10


def probe(path):
    """The media type of each pad wzdemux makes for the recording: {'video_0': 'video/x-h264', ...}."""
    pipeline = Gst.parse_launch(f'filesrc location="{path}" ! wzdemux name=d')
    demux = pipeline.get_by_name("d")
    found = {}

    def on_pad(_, pad):
        sink = Gst.ElementFactory.make("fakesink")
        sink.set_property("async", False)
        sink.set_property("sync", False)
        pipeline.add(sink)
        sink.sync_state_with_parent()
        pad.link(sink.get_static_pad("sink"))

    all_pads = threading.Event()
    demux.connect("pad-added", on_pad)
    demux.connect("no-more-pads", lambda *_: all_pads.set())
    # Played (a paused sink would hold the element at its first picture, before the kinds
    # that come later have shown); the pads are all there by no-more-pads.
    pipeline.set_state(Gst.State.PLAYING)
    all_pads.wait(PROBE_TIMEOUT_S)  # or an error: then no pad
    for pad in demux.srcpads:
        caps = pad.get_current_caps()
        if caps:
            found[pad.get_name()] = caps.get_structure(0).get_name()
    pipeline.set_state(Gst.State.NULL)
    return found


def launch_line(path, pads):
    """The media's pipeline: pay0 the pictures, pay1 the sound."""
    parts = [f'filesrc location="{path}" ! wzdemux name=d']
    video = pads.get("video_0")
    if video == "video/x-h264":
        parts.append("d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1")
    elif video == "video/mpeg":
        parts.append("d.video_0 ! queue ! mpeg4videoparse ! rtpmp4vpay name=pay0 pt=96 config-interval=-1")
    sound = pads.get("audio_0")
    payload = "pay1" if video else "pay0"
    if sound == "audio/x-mulaw":
        parts.append(f"d.audio_0 ! queue ! rtppcmupay name={payload}")
    elif sound == "audio/x-alaw":
        parts.append(f"d.audio_0 ! queue ! rtppcmapay name={payload}")
    elif sound:
        parts.append(f"d.audio_0 ! queue ! audioconvert ! audioresample ! mulawenc ! rtppcmupay name={payload}")
    return "( " + " ".join(parts) + " )"


def parse_from(text):
    """?from=: seconds, [H:]M:S, or an ISO date and time. Returns (Gst.Format, value) or None."""
    if not text:
        return None
    if re.fullmatch(r"\d+(\.\d+)?", text):
        return Gst.Format.TIME, int(float(text) * Gst.SECOND)
    if re.fullmatch(r"(\d+:)?\d+:\d+(\.\d+)?", text):
        seconds = 0.0
        for field in text.split(":"):
            seconds = seconds * 60 + float(field)
        return Gst.Format.TIME, int(seconds * Gst.SECOND)
    # Dates are the recording's local time, which the element counts as if it were UTC.
    date = datetime.datetime.fromisoformat(text)
    return Gst.format_get_by_nick("wzdate"), calendar.timegm(date.timetuple()) * Gst.SECOND + date.microsecond * 1000


class RecordingFactory(GstRtspServer.RTSPMediaFactory):
    """One recording; every client gets its own pipeline, started where ?from= says."""

    def __init__(self, path):
        super().__init__()
        self.path = path
        self.pads = probe(path)
        self.set_shared(False)

    def do_create_element(self, url):
        query = urllib.parse.parse_qs(url.query or "")
        start = parse_from(query.get("from", [""])[0])
        bin_ = Gst.parse_launch(launch_line(self.path, self.pads))
        if start is not None:
            self._start_at(bin_.get_by_name("d"), *start)
        return bin_

    @staticmethod
    def _start_at(demux, fmt, value):
        """The element starts at the target (its start-time or start-date), and the client's
        time 0 is that target: the client's seeks (its PLAY asks for npt=0-) are counted
        from there."""
        demux.set_property("start-time" if fmt == Gst.Format.TIME else "start-date", value)
        origin = {"time": value if fmt == Gst.Format.TIME else None, "moved": set()}

        def origin_time():
            if origin["time"] is None:
                ok, time = demux.query_convert(fmt, value, Gst.Format.TIME)
                origin["time"] = time if ok else 0
            return origin["time"]

        def on_seek(pad, info):
            event = info.get_event()
            if event.type != Gst.EventType.SEEK or event.get_seqnum() in origin["moved"]:
                return Gst.PadProbeReturn.OK
            rate, seek_format, flags, start_type, start, stop_type, stop = event.parse_seek()
            if seek_format != Gst.Format.TIME or start_type != Gst.SeekType.SET:
                return Gst.PadProbeReturn.OK
            # The client's seek goes on moved (same sequence number), in its place.
            shift = origin_time()
            moved = Gst.Event.new_seek(rate, Gst.Format.TIME, flags | Gst.SeekFlags.ACCURATE, Gst.SeekType.SET,
                                       shift + max(start, 0), stop_type,
                                       stop + shift if stop_type == Gst.SeekType.SET and stop >= 0 else stop)
            moved.set_seqnum(event.get_seqnum())
            origin["moved"].add(event.get_seqnum())
            pad.send_event(moved)
            return Gst.PadProbeReturn.DROP

        demux.connect("pad-added", lambda _, pad: pad.add_probe(Gst.PadProbeType.EVENT_UPSTREAM, on_seek))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", help="a recording, or a folder of recordings")
    parser.add_argument("--port", default="8554")
    parser.add_argument("--address", default="0.0.0.0")
    args = parser.parse_args()
    Gst.init(None)
    if Gst.ElementFactory.find("wzdemux") is None:
        sys.exit("serve_rtsp: no wzdemux element (set GST_PLUGIN_PATH to the plugin's folder)")

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(args.port)
    mounts = server.get_mount_points()
    paths = ([os.path.join(args.input, n) for n in sorted(os.listdir(args.input))]
             if os.path.isdir(args.input) else [args.input])
    served = 0
    for path in paths:
        if not os.path.isfile(path):
            continue
        factory = RecordingFactory(os.path.abspath(path))
        if "video_0" not in factory.pads and "audio_0" not in factory.pads:
            continue  # not a recording
        name = os.path.splitext(os.path.basename(path))[0]
        mounts.add_factory("/" + name, factory)
        print(f"rtsp://{args.address}:{args.port}/{name}", flush=True)
        served += 1
    if served == 0:
        sys.exit("serve_rtsp: no recording to serve")
    server.attach(None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
