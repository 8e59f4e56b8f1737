// A session's start from the client's open parameters.
#include "engine/playback_session.h"

namespace wz {

PlaybackSession::PlaybackSession(const PlaybackOpenParams& open_params, uint8_t* snapshot_block)
    : params(open_params),
      current_picture(snapshot_block),
      direct_delivery(open_params.direct_delivery ? 1 : 0) {
    video_transfer.buffer = snapshot_block;
}

}  // namespace wz
