/*
 * Supplies a self-contained HTML page for showing update progress and builds the JavaScript calls
 * that drive it. update_page_html gives the fixed page, and the three script builders return text
 * to be run in that page once it has loaded, since they call functions its own script defines.
 * Text passes through js_string and percentages through percent_value, so that both arrive as
 * valid JavaScript literals.
 */
#include "yeb_desktop/update_window.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace yeb_desktop::update {

namespace {

// updateProgress, updateMessage and updateError at the end of the page are called by name from
// progress_script, message_script and error_script; a rename must be made on both sides.
constexpr std::string_view PAGE = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root {
  --background: #fff;
  --track-background: #f7f7f7;
  --border: #e1e1e1;
  --heading: #000;
  --text: #666;
}
@media (prefers-color-scheme: dark) {
  :root {
    --background: #000;
    --track-background: #1f1f1f;
    --border: #333;
    --heading: #fff;
    --text: #d0d0d0;
  }
}
* { box-sizing: border-box; margin: 0; }
body {
  font-family: Inter, sans-serif;
  line-height: 1.5;
  background: var(--background);
  color: var(--text);
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  padding: 2rem 0;
  border: 1px solid var(--border);
  overflow: hidden;
  height: 100vh;
  width: 100vw;
}
h1 {
  color: var(--heading);
  font-weight: 600;
  letter-spacing: -0.025em;
  font-size: 1.25rem;
  margin-top: 0.5rem;
}
.progress-bar-container {
  margin-top: 1.75rem;
  border-radius: 99999px;
  height: 0.5rem;
  width: 80%;
  position: relative;
  border: 1px solid var(--border);
  background: var(--track-background);
}
#progress-bar {
  background: #007aff;
  border-radius: 99999px;
  position: absolute;
  top: -1px;
  bottom: -1px;
  left: -1px;
  width: 0%;
  transition: width 0.5s ease;
}
#message {
  font-size: 0.825rem;
  margin-top: 1rem;
  max-width: 30ch;
  text-align: center;
}
</style>
</head>
<body>
<svg width="64" height="64" viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg" aria-hidden="true">
<rect width="24" height="24" rx="5" fill="#1f1f1f"/>
<path d="M7 8l4 4-4 4M12.5 16h4.5" stroke="#fff" stroke-width="1.8" fill="none" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
<h1>Torvo CLI is updating</h1>
<div class="progress-bar-container"><div id="progress-bar"></div></div>
<p id="message">Downloading update...</p>
<script>
function updateProgress(percent) {
  document.getElementById("progress-bar").style.width = percent + "%";
}
function updateMessage(message) {
  document.getElementById("message").textContent = message;
}
function updateError(message) {
  updateMessage(message);
}
</script>
</body>
</html>
)HTML";

// A JSON string also serves as a JavaScript string literal, with its quotes included. Quotes and
// line breaks in the text are escaped, so they do not end the argument early.
std::string js_string(std::string_view text) {
  // Invalid UTF-8 is replaced rather than thrown on: a status text must never stop the window.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view update_page_html() { return PAGE; }

// Converting NaN or an out-of-range float to an integer is undefined, so those cases are settled
// before the cast. NaN would fail both comparisons and needs its own test; 42.9 is cut to 42.
int32_t percent_value(float percent) {
  if (std::isnan(percent)) return 0;
  // As a float the int32 maximum rounds up to 2147483648, so >= also stops that value, which no
  // longer fits.
  if (percent >= static_cast<float>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (percent <= static_cast<float>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(percent);
}

std::string progress_script(float percent) {
  return "updateProgress(" + std::to_string(percent_value(percent)) + ");";
}
std::string message_script(std::string_view text) { return "updateMessage(" + js_string(text) + ");"; }
std::string error_script(std::string_view text) { return "updateError(" + js_string(text) + ");"; }

}  // namespace yeb_desktop::update
