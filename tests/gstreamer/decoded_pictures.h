// Runs a pipeline to its end and keeps every picture its appsink named "pictures" receives,
// as packed I420 (the library's own picture layout).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wz::gst_test {

struct PipelineRun {
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<GstClockTime> times;
    std::string error;  // empty when it reached EOS
};

// appsrc_bytes: when the pipeline has an appsrc named "feed", the stream pushed into it in
// chunks of chunk bytes (push mode).
PipelineRun RunPipeline(GstElement* pipeline, const std::vector<uint8_t>* appsrc_bytes = nullptr,
                        size_t chunk = 4096);
PipelineRun RunPipeline(const std::string& description, const std::vector<uint8_t>* appsrc_bytes = nullptr,
                        size_t chunk = 4096);

// The same with the appsink given (one that is not a child of the pipeline by name).
PipelineRun RunPipelineWithSink(GstElement* pipeline, GstElement* appsink);

// A packed I420 copy of a sample's picture.
std::vector<uint8_t> PackedI420(GstSample* sample);

}  // namespace wz::gst_test
