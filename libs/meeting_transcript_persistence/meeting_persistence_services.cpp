/*
 * Makes the six persistence services as new shared objects, whose concrete classes come from the
 * aliases in the selected namespace.
 */
#include "meeting_transcript_persistence/meeting_persistence_services.hpp"

#include "meeting_transcript_persistence/detail/selected.hpp"

namespace talvaro::meeting_transcript_persistence {

core::Result<MeetingPersistenceServices, MeetingPersistenceCreationError> create_meeting_persistence(std::string_view)
{
    // The fields are filled by position, so this order must follow the declaration order of
    // MeetingPersistenceServices.
    return MeetingPersistenceServices{
        std::make_shared<selected::ActiveMeetingPersistenceImpl>(),
        std::make_shared<selected::MeetingHistoryQueryImpl>(),
        std::make_shared<selected::MeetingHistoryServiceImpl>(),
        std::make_shared<selected::ModelConfigurationPersistenceImpl>(),
        std::make_shared<selected::MeetingPersistenceServiceImpl>(),
        std::make_shared<selected::TranscriptPersistenceServiceImpl>(),
    };
}

}  // namespace talvaro::meeting_transcript_persistence
