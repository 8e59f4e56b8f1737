// What the scan of open() found, as Python dicts and lists.
#pragma once

#include <pybind11/pybind11.h>

#include "stream_scan.h"

namespace wzpy {

// The first video parameters as a dict, or None without video.
pybind11::object DescribeVideo(const StreamInfo& info);
// The first audio parameters as a dict, or None without audio.
pybind11::object DescribeAudio(const StreamInfo& info);
// Record counts and the stream's size in bytes.
pybind11::dict DescribeCounts(const StreamInfo& info);
// One dict per key frame, in stream order.
pybind11::list ListKeyFrames(const StreamInfo& info);

}  // namespace wzpy
