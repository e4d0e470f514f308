/*
 * Carries one antialiasing operation of the command path from capture snapshot through apply and
 * wait to the release of its view, with all progress kept in the core's machine. A single step
 * call runs states 1, 2, 3, 5 and 0 in a row and stops early only on an error. After a timeout the
 * state stands, so the next call resumes there; other failures while capturing, applying or
 * waiting end in state 4, which only the abort leaves.
 */
#include <string.h>

#include "vulkan/core/render_command.h"
#include "vulkan/images/aa_resources.h"
#include "vulkan/images/frame_capture.h"

namespace {

// A failure while applying or waiting: a timeout leaves the state for another call.
int aa_failed(RenderCore* core, int rc) {
  if (rc == ZARN_VK_TIMEOUT) return rc;
  if (core->capture_step_state == 3) core->capture_failed = 1;
  core->aa.state = 4;
  return rc;
}

int aa_apply_step(RenderCore* core) {
  RenderAaMachine& m = core->aa;
  VulkanDevice* d = core->device;
  int rc = commit_set_collect(core, &m.commits, m.source, nullptr, 1, 0, 0, 0);
  if (rc) return aa_failed(core, rc);
  rc = image_snapshot_settle(d, m.source);
  if (rc) return aa_failed(core, rc);
  const AaRect rect = {m.rect[0], m.rect[1], m.rect[2], m.rect[3]};
  // The submission id shows whether work was submitted even when aa_apply fails: 7 before and 8
  // after sets the flag. It is never cleared here, so a repeated attempt keeps what an earlier one
  // submitted.
  const uint64_t before = d->submission_id;
  rc = aa_apply(d, &m.resources[m.slot], m.source, m.mode, &rect);
  if (d->submission_id != before) m.attempt_changed = 1;
  if (rc) {
    commit_set_apply(&m.commits, rc, m.attempt_changed);
    return aa_failed(core, rc);
  }
  m.state = 3;
  return ZARN_VK_OK;
}

int aa_wait_step(RenderCore* core) {
  RenderAaMachine& m = core->aa;
  int rc = aa_complete(m.resources[m.slot], ZARN_VK_WAIT_MAX_NS);
  if (rc) {
    // After a timeout the outcome is still open, so the commit set is left for the next wait.
    if (rc != ZARN_VK_TIMEOUT) commit_set_apply(&m.commits, rc, m.attempt_changed);
    return aa_failed(core, rc);
  }
  commit_set_apply(&m.commits, 0, m.attempt_changed);
  if (core->capture_step_state == 3) {
    rc = frame_capture_commit(core->capture, 0);
    if (rc) {
      core->capture_failed = 1;
      m.state = 4;
      return rc;
    }
  }
  core->capture_step_state = 0;
  m.state = 5;
  m.attempt_changed = 0;
  m.source = nullptr;
  memset(&m.commits, 0, sizeof m.commits);
  return ZARN_VK_OK;
}

}  // namespace

int render_core_aa_step(RenderCore* core) {
  RenderAaMachine& m = core->aa;
  for (;;) {
    int rc = ZARN_VK_OK;
    switch (m.state) {
      case 1:
        rc = capture_step_snapshot(core->capture);
        if (rc == ZARN_VK_TIMEOUT) return rc;
        if (rc) {
          core->capture_failed = 1;
          m.state = 4;
          return rc;
        }
        m.state = 2;
        break;
      case 2:
        rc = aa_apply_step(core);
        break;
      case 3:
        rc = aa_wait_step(core);
        break;
      case 5:
        // If the release fails, state 5 remains and another call retries the release alone.
        rc = texture_level_release(&m.view);
        if (!rc) m.state = 0;
        return rc;
      default:
        return ZARN_VK_BAD_ARGUMENT;
    }
    if (rc) return rc;
  }
}

int render_core_aa_abort(RenderCore* core) {
  if (!core) return ZARN_VK_BAD_ARGUMENT;
  RenderAaMachine& m = core->aa;
  const bool active = m.state != 0;
  // With nothing submitted, the capture step can be dropped at once; otherwise it is dropped
  // below, after the source has settled and the resources are closed.
  if (active && !m.attempt_changed && core->capture_step_state == 3 && core->capture) {
    frame_capture_abort_step(core->capture);
    core->capture_step_state = 0;
  }
  int rc = ZARN_VK_OK;
  if (m.source) {
    rc = image_snapshot_settle(core->device, m.source);
    if (rc) return rc;
  }
  if (active) {
    if (m.resources[m.slot]) {
      rc = aa_close(&m.resources[m.slot]);
      if (rc) return rc;
    }
    // Work that may have reached the image leaves its targets uncertain.
    if (m.attempt_changed) commit_set_apply(&m.commits, ZARN_VK_NATIVE, 1);
  }
  if (core->capture_step_state == 3 && core->capture) {
    frame_capture_abort_step(core->capture);
    core->capture_step_state = 0;
  }
  for (AaResources*& r : m.resources) {
    if (!r) continue;
    rc = aa_close(&r);
    if (rc) return rc;
  }
  // Cleared before the release, which may fail, so a repeated abort neither settles the source nor
  // marks the targets again.
  m.attempt_changed = 0;
  m.source = nullptr;
  if (m.view) {
    m.state = 5;
    rc = texture_level_release(&m.view);
    if (rc) return rc;
  }
  memset(&m.commits, 0, sizeof m.commits);
  memset(m.rect, 0, sizeof m.rect);
  m.state = 0;
  m.slot = 0;
  m.mode = 0;
  return ZARN_VK_OK;
}
