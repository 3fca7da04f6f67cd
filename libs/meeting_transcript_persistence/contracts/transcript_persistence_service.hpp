/*
 * Declares the interface for adding an entry to a stored transcript and reading a transcript back,
 * with failures returned as values.
 */
#pragma once

#include "core/result.hpp"
#include "meeting_transcript_persistence/contracts/inputs.hpp"
#include "meeting_transcript_persistence/contracts/persistence_error.hpp"
#include "meeting_transcript_persistence/contracts/records.hpp"

#include <cstdint>
#include <vector>

namespace talvaro::meeting_transcript_persistence {

// A stored meeting's transcript.
class TranscriptPersistenceService {
public:
    // Virtual so that deleting an implementation through this base type runs the implementation's
    // own destructor.
    virtual ~TranscriptPersistenceService() = default;

    virtual PersistenceImplementation implementation() const = 0;
    virtual core::Result<SavedTranscriptEntry, PersistenceError>
    append_transcript_entry(const AppendTranscriptEntryInput& input) = 0;
    // Takes the numeric stored id, not the text id of a live meeting.
    virtual core::Result<std::vector<SavedTranscriptEntry>, PersistenceError>
    get_meeting_transcript(std::int64_t meeting_id) = 0;
};

}  // namespace talvaro::meeting_transcript_persistence
