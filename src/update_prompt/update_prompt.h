#pragma once
// The update window and the update task of the UI. Not built yet: each call
// does nothing.

namespace qv::update_prompt {

// Opens (or activates) the update window.
void show();
// Starts the UI task that checks the feed after start-up and shows the window on news.
void start();

}  // namespace qv::update_prompt
