/*
 * Chooses the first state that applies: this meeting's recorder, its running upload, its note id,
 * or else NotStored with its last upload error.
 */
#include "meeting/gui/meeting_state.h"

#include "meeting/time_text.h"

namespace qv::meeting::window {

State state_of(ViewHost& host, const store::Meeting& m) {
  if (const recorder::Recorder* rec = host.recorder(); rec && rec->id() == m.id)
    return Recording{elapsed_text(rec->elapsed_ms())};
  if (auto stage = host.upload_stage(m.id)) return Uploading{*stage};
  if (m.note_id) return Stored{};
  return NotStored{m.upload_error};
}

}  // namespace qv::meeting::window
