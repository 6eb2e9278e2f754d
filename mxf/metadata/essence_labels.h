// The essence-container label families that the header metadata tells apart,
// and the data definition that each gives a track.
#pragma once

#include "mxf/klv/identifiers.h"

// MPEG-2 video elementary stream, frame-wrapped (either label version).
bool mxf_is_mpeg_video_label(const Identifier<16u>& label);
// Any DV-DIF mapping (the last two bytes are free).
bool mxf_is_dv_label(const Identifier<16u>& label);
// AES3 audio, frame- or clip-wrapped.
bool mxf_is_aes3_label(const Identifier<16u>& label);
bool mxf_is_timecode_label(const Identifier<16u>& label);

// "PictureData", "SoundData" or "TimeCode12MData" for the track's label;
// 16 zero bytes for anything else.
UL mxf_data_definition_for(const Identifier<16u>& label);
