// The player's audio device.
#include "player_sound.h"

#include <algorithm>

namespace wz::tool {

namespace {
// Plays the delivery's queued sound through an SDL device that is opened only once the sound
// format is known. After that SDL calls Pull on its own audio thread, and Pull has the delivery
// fill the buffer. Start must come before OpenForDelivery, and the delivery must outlive the open
// device.
constexpr uint16_t kDeviceSamples = 1024;  // per pull: about 128 ms at 8000 Hz
}  // namespace

SoundDevice::~SoundDevice() {
    if (device_) SDL_CloseAudioDevice(device_);
}

bool SoundDevice::Start(std::string* note) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
    *note = std::string("no sound (") + SDL_GetError() + ")";
    return false;
}

bool SoundDevice::OpenForDelivery(std::string* note) {
    uint32_t bits = 0, rate = 0;
    delivery_.ReadSoundFormat(&bits, &rate);
    // Already open, or no format yet: both count as success, so the caller may ask every round.
    if (device_ || rate == 0) return true;
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(rate);
    want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = 1;
    want.samples = kDeviceSamples;
    want.callback = Pull;
    want.userdata = &delivery_;
    // With no allowed changes SDL converts to the hardware's format itself, so Pull is always
    // asked for the format requested here.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
        *note = std::string("no sound (") + SDL_GetError() + ")";
        return false;
    }
    // SDL opens devices paused; this starts the pulls.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SoundDevice::Pause() {
    if (device_) SDL_PauseAudioDevice(device_, 1);
}

bool SoundDevice::HasSoundLeft() {
    return device_ && delivery_.HasQueuedSound();
}

void SDLCALL SoundDevice::Pull(void* user, Uint8* stream, int length) {
    static_cast<Delivery*>(user)->PullSound(stream, static_cast<size_t>(std::max(length, 0)));
}

}  // namespace wz::tool
