/*
 * Drives a render target through the request cycle of prepare, resolve, lease and retire, with a
 * scripted binding in place of the registry, and checks return codes, report text, counters and
 * pixels. The fixture attaches the binding before the test body runs; a prepare that gets past the
 * early checks holds its token on the target until retire, and a held token or an open lease
 * blocks detach. Because a request carries a snapshot of the target's state, it has to be built
 * after the last change to the target. Timeouts and device loss are injected into the fence wait.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/core/core_fixture.h"
#include "tests/vulkan/core/request_binding_double.h"
#include "vulkan/core/target_request.h"

namespace {

// Four different bytes, so a swapped channel or a neighbouring value shows up in the memcmp
// checks.
const uint8_t kGrey[4] = {40, 80, 120, 255};

class RequestTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the lines below would run on a half-built core.
    if (HasFatalFailure()) return;
    ASSERT_EQ(make_target(&targets_[0]), 0);
    t_ = targets_[0];
    scripted_binding_init(&s_, t_);
    ASSERT_EQ(render_target_request_attach(core_, t_, &s_.binding), 0);
  }
  // The order matters: retire is refused while a lease is open, and detach while a token is held.
  // t_ is still null when SetUp stopped before the target existed, and then there is nothing to
  // undo.
  void TearDown() override {
    if (core_ && t_) {
      StderrCapture quiet;
      for (TargetLease& l : leases_) {
        // Tests also release leases themselves, so a nonzero serial picks out the ones still held.
        if (l.serial) {
          EXPECT_EQ(render_target_lease_release(core_, t_, &l), 0);
        }
      }
      // Retires whatever token the test left behind, for instance after a failed assertion or a
      // last prepare that was not retired.
      if (t_->token) {
        EXPECT_EQ(render_target_request_retire(core_, t_, &s_.binding, t_->token), 0) << core_->report.detail;
      }
      EXPECT_EQ(render_target_request_detach(core_, t_, &s_.binding), 0);
    }
    CoreTest::TearDown();
  }
  // A request of the opcode expecting the target exactly as it is.
  TargetRequest request(uint32_t opcode, uint32_t color_index = 0) {
    TargetRequest q = {};
    q.version = 1;
    q.profile = 1;
    q.opcode = opcode;
    q.frame_epoch = 3;
    q.color_index = color_index;
    q.source_sequence = 11;
    q.extra = 0x77;
    // The snapshot is taken now. A write to the target makes this request stale, so tests call
    // request() again after a clear or a draw.
    render_target_state_capture(t_, &q.expected);
    return q;
  }
  int prepare(const TargetRequest& q, uint64_t token = 5) {
    // The registry callback hands this pointer back, and prepare compares addresses, not contents:
    // an equal copy at another address is refused as request_original_slot.
    s_.request = &q;
    return render_target_request_prepare(core_, t_, &s_.binding, token, &q, &result_);
  }
  int retire(uint64_t token = 5) { return render_target_request_retire(core_, t_, &s_.binding, token); }
  // Clears both colour images outside a request (the binding is detached meanwhile).
  void cleared() {
    // A direct clear returns RENDER_BUSY while a binding is attached. The two clears also bring
    // content_epoch of a fresh target to 2, a number checked further down.
    ASSERT_EQ(render_target_request_detach(core_, t_, &s_.binding), 0);
    ASSERT_EQ(clear_both(t_, kGrey), 0);
    ASSERT_EQ(render_target_request_attach(core_, t_, &s_.binding), 0);
  }
  std::string detail() const { return core_->report.detail; }

  RenderTarget* t_ = nullptr;
  // Attached by address, so it has to stay in place for as long as the target holds it.
  ScriptedBinding s_;
  TargetRequestResult result_ = {};
  // Kept in the fixture and not in the test body, so that TearDown can release them after an
  // assertion ends a test early.
  TargetLease leases_[2] = {};
};

// Two faults at once: the refusal is the one checked first, and its predicate is the one
// named. Each fault alone is refused with its own code first, so a pair whose first fault
// could not show is not counted as a pass.
TEST_F(RequestTest, OfTwoFaultsTheFirstCheckedIsRefused) {
  cleared();
  // Inputs of one attempt. They are rebuilt each time, so edits to them vanish by themselves;
  // edits to the script or the target have to be undone by hand in attempt.
  struct Try {
    uint64_t token = 5;
    bool null_request = false;
    bool null_output = false;
    TargetRequest q;
    TargetRequest other;  // a registered request that is not the one given
  };
  struct Fault {
    const char* name;
    int code;
    const char* predicate;  // null: a refusal without a report
    void (*edit)(Try&, ScriptedBinding&, RenderTarget*);
  };
  // The order of the entries is what is being tested: each one must be checked by prepare before
  // those below it, so a new check belongs at its place in that order. The 18 entries give 18
  // single runs and 153 pairs. The space that ends a predicate stops it from matching a longer
  // name that starts the same way.
  const Fault faults[] = {
      {"invalid binding", RENDER_UNKNOWN, nullptr, [](Try&, ScriptedBinding& s, RenderTarget*) { s.valid = 0; }},
      {"token 0", RENDER_BAD_PROFILE, "predicate=token_nonzero ", [](Try& t, ScriptedBinding&, RenderTarget*) { t.token = 0; }},
      {"no request", RENDER_BAD_PROFILE, "predicate=request_nonnull ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.null_request = true; }},
      {"no output", RENDER_BAD_PROFILE, "predicate=output_disjoint ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.null_output = true; }},
      {"version", RENDER_BAD_PROFILE, "predicate=version ", [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.version = 2; }},
      {"profile", RENDER_BAD_PROFILE, "predicate=profile ", [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.profile = 3; }},
      {"frame epoch", RENDER_BAD_PROFILE, "predicate=frame_epoch_nonzero ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.frame_epoch = 0; }},
      {"colour index", RENDER_BAD_PROFILE, "predicate=color_index_max ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.color_index = 2; }},
      {"source sequence", RENDER_BAD_PROFILE, "predicate=actual_source_sequence_nonzero ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.source_sequence = 0; }},
      {"borrowed target", RENDER_BUSY, nullptr, [](Try&, ScriptedBinding&, RenderTarget* t) { t->borrows = 1; }},
      {"no registry", RENDER_UNKNOWN, "predicate=resolve_callback_present ",
       [](Try&, ScriptedBinding& s, RenderTarget*) { s.binding.registry = nullptr; }},
      {"registry code", RENDER_UNKNOWN, "predicate=prepared_token_registry_code actual=7 ",
       [](Try&, ScriptedBinding& s, RenderTarget*) { s.registry_code = 7; }},
      {"other registered request", RENDER_UNKNOWN, "predicate=request_original_slot ",
       [](Try& t, ScriptedBinding& s, RenderTarget*) { s.registered = &t.other; }},
      {"resource generation", RENDER_UNKNOWN, "predicate=resource_generation ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.expected.resource_generation++; }},
      {"content epoch", RENDER_UNKNOWN, "predicate=content_epoch ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.expected.content_epoch++; }},
      {"uncertain", RENDER_UNKNOWN, "predicate=uncertain ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.expected.uncertain = 1; }},
      {"readback mode", RENDER_BAD_PROFILE, nullptr, [](Try& t, ScriptedBinding&, RenderTarget*) { t.q.readback_mode = 1; }},
      {"value above 255", RENDER_BAD_PROFILE, "predicate=opcode_profile_preflight ",
       [](Try& t, ScriptedBinding&, RenderTarget*) { memset(t.q.parameters, 0xFF, 4); }},
  };
  // The callback is local to the file that defines it and cannot be named here, so its address is
  // saved in order to undo the "no registry" fault.
  const TargetRequestRegister registry = s_.binding.registry;
  // Runs one prepare with the faults applied; the code and the report's detail.
  auto attempt = [&](const Fault* a, const Fault* b, std::string* detail_out) {
    Try t;
    t.q = request(7);
    a->edit(t, s_, t_);
    if (b) b->edit(t, s_, t_);
    s_.request = &t.q;
    // Some refusals write no report. Without this reset the text of the previous attempt would
    // remain and be searched as if it belonged to this one.
    core_->report = {};
    const int rc = render_target_request_prepare(core_, t_, &s_.binding, t.token, t.null_request ? nullptr : &t.q,
                                                 t.null_output ? nullptr : &result_);
    *detail_out = detail();
    // The script and the borrow count go back to normal before the retire below, which needs a
    // valid binding and a target that is not borrowed.
    s_.valid = 1;
    s_.binding.registry = registry;
    s_.registry_code = 0;
    s_.registered = nullptr;
    t_->borrows = 0;
    // The "value above 255" fault is refused after the token has been taken; left held, it would
    // turn the next attempt into RENDER_BUSY.
    if (t_->token) {
      EXPECT_EQ(retire(t_->token), 0);
    }
    return rc;
  };
  std::string text;
  for (const Fault& f : faults) {
    ASSERT_EQ(attempt(&f, nullptr, &text), f.code) << f.name;
    if (f.predicate) {
      EXPECT_NE(text.find(f.predicate), std::string::npos) << f.name << ": " << text;
    }
  }
  const size_t n = sizeof faults / sizeof faults[0];
  for (size_t i = 0; i < n; i++) {
    // Starting at i + 1 takes each pair once, with the entry higher in the table as the expected
    // winner.
    for (size_t j = i + 1; j < n; j++) {
      const Fault& first = faults[i];
      const Fault& second = faults[j];
      EXPECT_EQ(attempt(&first, &second, &text), first.code) << first.name << " with " << second.name;
      if (first.predicate) {
        EXPECT_NE(text.find(first.predicate), std::string::npos) << first.name << " with " << second.name << ": " << text;
      }
      // The code alone cannot separate faults that share one, such as token 0 and version, both
      // RENDER_BAD_PROFILE, so the later fault's name must also be absent.
      if (second.predicate) {
        EXPECT_EQ(text.find(second.predicate), std::string::npos) << first.name << " with " << second.name << ": " << text;
      }
    }
  }
  EXPECT_EQ(t_->token, 0u);
}

TEST_F(RequestTest, PredicatesAreNamedInTheReport) {
  cleared();
  TargetRequest q = request(6);
  // The target stands at epoch 2 after the two clears and the request asks for 1, so the report
  // reads actual=2 required=1. Its token and opcode print as 0 although prepare was given 5 and 6.
  q.expected.content_epoch = t_->content_epoch - 1;
  EXPECT_EQ(prepare(q), RENDER_UNKNOWN);
  char want[128];
  snprintf(want, sizeof want, "predicate=content_epoch actual=%llu required=%llu token=0 opcode=0",
           (unsigned long long)t_->content_epoch, (unsigned long long)t_->content_epoch - 1);
  EXPECT_EQ(detail(), want);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_REQUEST);
  EXPECT_EQ(t_->token, 0u);
  EXPECT_EQ(t_->first_failure.code, RENDER_UNKNOWN);
  q = request(6);
  EXPECT_EQ(prepare(q, 0), RENDER_BAD_PROFILE);
  EXPECT_NE(detail().find("predicate=token_nonzero actual=0 required=1"), std::string::npos) << detail();
  // For fixed rules, actual is the request's own value (version 2 against 1); for state checks it
  // is the target's value and required is what the request expected (uncertain 0 against 1). The
  // codes 2 and 16 are RENDER_BAD_PROFILE and RENDER_UNKNOWN, as the same faults return in the
  // table of the test above.
  struct Case {
    void (*edit)(TargetRequest*);
    const char* predicate;
    int code;
  } cases[] = {
      {[](TargetRequest* r) { r->version = 2; }, "predicate=version actual=2 required=1", 2},
      {[](TargetRequest* r) { r->profile = 0; }, "predicate=profile actual=0", 2},
      {[](TargetRequest* r) { r->frame_epoch = 0; }, "predicate=frame_epoch_nonzero", 2},
      {[](TargetRequest* r) { r->color_index = 2; }, "predicate=color_index_max actual=2", 2},
      {[](TargetRequest* r) { r->source_sequence = 0; }, "predicate=actual_source_sequence_nonzero", 2},
      {[](TargetRequest* r) { r->expected.uncertain = 1; }, "predicate=uncertain actual=0 required=1", 16},
      {[](TargetRequest* r) { r->expected.color_initialized[1] = 0; }, "predicate=color_initialized[1]", 16},
      {[](TargetRequest* r) { r->expected.resource_generation++; }, "predicate=resource_generation", 16},
  };
  for (const Case& c : cases) {
    TargetRequest e = request(6);
    c.edit(&e);
    EXPECT_EQ(prepare(e), c.code) << c.predicate;
    EXPECT_NE(detail().find(c.predicate), std::string::npos) << detail();
  }
  EXPECT_EQ(render_target_request_prepare(core_, t_, &s_.binding, 5, nullptr, &result_), RENDER_BAD_PROFILE);
  EXPECT_NE(detail().find("request_nonnull"), std::string::npos);
  // The output here lies on the target itself, where writing a result would overwrite the target's
  // state. It fails the same predicate as a null output.
  EXPECT_EQ(render_target_request_prepare(core_, t_, &s_.binding, 5, &q, (TargetRequestResult*)t_), 2);
  EXPECT_NE(detail().find("output_disjoint"), std::string::npos);
  s_.registry_code = 7;
  EXPECT_EQ(prepare(q), RENDER_UNKNOWN);
  EXPECT_NE(detail().find("predicate=prepared_token_registry_code actual=7 required=0"), std::string::npos);
  s_.registry_code = 0;
  // Equal to q in content, so nothing but the address can cause the refusal.
  TargetRequest other = q;
  s_.registered = &other;
  EXPECT_EQ(render_target_request_prepare(core_, t_, &s_.binding, 5, &q, &result_), RENDER_UNKNOWN);
  EXPECT_NE(detail().find("request_original_slot"), std::string::npos);
  s_.registered = nullptr;
  s_.valid = 0;
  EXPECT_EQ(prepare(q), RENDER_UNKNOWN);
  s_.valid = 1;
  const TargetRequestRegister registry = s_.binding.registry;
  s_.binding.registry = nullptr;
  EXPECT_EQ(prepare(q), RENDER_UNKNOWN);
  EXPECT_NE(detail().find("resolve_callback_present"), std::string::npos);
  s_.binding.registry = registry;
  // A foreign binding, an unknown target, an out-of-date expected generation.
  ScriptedBinding foreign;
  scripted_binding_init(&foreign, t_);
  EXPECT_EQ(render_target_request_prepare(core_, t_, &foreign.binding, 5, &q, &result_), RENDER_UNKNOWN);
  EXPECT_EQ(render_target_request_prepare(core_, (RenderTarget*)&foreign, &s_.binding, 5, &q, &result_),
            RENDER_UNKNOWN);
  // The other tests use mode 1 with opcode 9. With opcode 6 it is refused before the token is
  // taken, as the next check shows.
  q.readback_mode = 1;
  EXPECT_EQ(prepare(q), RENDER_BAD_PROFILE);
  EXPECT_EQ(t_->token, 0u);
  EXPECT_EQ(t_->content_epoch, 2u) << "refusals change no counter";
}

TEST_F(RequestTest, ValuesAndTheirProfiles) {
  // Accepted and refused values sit on both sides of a limit: opcode 7 takes 255 but not 256,
  // opcode 10 takes 16 but not 15, opcode 11 takes 17 but not 16. Opcodes 12 and 0 are refused
  // even with value 0. The place is the index in opcode_values; the 9 in refused rows is never
  // read.
  const struct {
    uint32_t opcode, value;
    int code;
    uint32_t place;
  } cases[] = {{6, 1234, 0, 0}, {7, 255, 0, 1}, {8, 3, 0, 2}, {10, 16, 0, 3}, {11, 17, 0, 4},
               {7, 256, 2, 9},  {8, 300, 2, 9}, {10, 15, 2, 9}, {11, 16, 2, 9}, {12, 0, 2, 9}, {0, 0, 2, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " value " << c.value);
    TargetRequest q = request(c.opcode);
    memcpy(q.parameters, &c.value, 4);
    ASSERT_EQ(prepare(q), c.code);
    if (c.code == 0) {
      EXPECT_EQ(t_->opcode_values[c.place], c.value);
      // No recorded or submitted flag is set: a value request finishes without device work.
      EXPECT_EQ(result_.flags, (uint8_t)TARGET_REQUEST_VALUE_SET);
      EXPECT_EQ(result_.done, 1u);
      EXPECT_EQ(result_.token, 5u);
      // The double gives its identity fields different numbers, so a result filled from the wrong
      // field fails here.
      EXPECT_EQ(result_.binding_identity, 0x1001u);
      EXPECT_EQ(result_.binding_frame_identity, 0x3003u);
      EXPECT_EQ(result_.extra, 0x77u);
      EXPECT_EQ(s_.last.opcode, c.opcode);
      EXPECT_EQ(s_.last.frame_identity, 0x3003u);
    } else {
      EXPECT_NE(detail().find("predicate=opcode_profile_preflight actual=2 required=0"), std::string::npos)
          << detail();
      // The token stays held: another prepare is busy and resolve has nothing to finish.
      EXPECT_EQ(prepare(q, 6), RENDER_BUSY);
      TargetRequestResult r;
      EXPECT_EQ(render_target_request_resolve(core_, t_, &s_.binding, 5, &r), RENDER_NOT_READY);
    }
    // A token other than the held one is refused by both calls and leaves the held one alone, so
    // the retire of 5 below still succeeds.
    EXPECT_EQ(render_target_request_resolve(core_, t_, &s_.binding, 4, &result_), RENDER_UNKNOWN);
    EXPECT_EQ(retire(4), RENDER_UNKNOWN);
    ASSERT_EQ(retire(), 0);
    EXPECT_EQ(t_->token, 0u);
    EXPECT_EQ(retire(), 0) << "nothing held";
  }
  // Token 0 is refused although nothing is held, while retiring 5 in the same state returned 0.
  EXPECT_EQ(retire(0), RENDER_UNKNOWN);
}

TEST_F(RequestTest, ReadbackAndColourTransportWithTheirLeases) {
  // A colour transport reads an image never written.
  TargetRequest q = request(9, 1);
  q.readback_mode = 2;
  q.frame_epoch = 1;
  q.transport = 99;
  ASSERT_EQ(prepare(q), 0) << detail();
  EXPECT_EQ(result_.readback_mode, 2u);
  EXPECT_EQ(result_.readback_flag, 0u);
  EXPECT_EQ(result_.data_present, 1u);
  EXPECT_EQ(result_.flags, (uint8_t)(TARGET_REQUEST_RECORDED | TARGET_REQUEST_SUBMITTED | TARGET_REQUEST_COMPLETED |
                                     TARGET_REQUEST_READ_BACK));
  // Mode 2 delivers data but leaves the target without a valid readback, unlike mode 1 further
  // down, which sets readback_flag.
  EXPECT_EQ(t_->readback_valid, 0u);
  ASSERT_EQ(retire(), 0);
  cleared();
  q = request(9, 1);
  q.readback_mode = 2;
  q.frame_epoch = 1;
  q.transport = 99;
  EXPECT_EQ(prepare(q), RENDER_BAD_PROFILE) << "a colour transport of a cleared target";
  // Works whether or not the refusal kept the token, since retire returns 0 when nothing is held.
  ASSERT_EQ(retire(), 0);
  q = request(9, 1);
  q.readback_mode = 1;
  ASSERT_EQ(prepare(q), 0) << detail();
  EXPECT_EQ(result_.readback_generation, 2u);
  EXPECT_EQ(result_.readback_flag, 1u);
  EXPECT_EQ(result_.content_epoch, t_->content_epoch);
  // Reading back leaves the target's state as it was. The comparison is of raw bytes, padding
  // included.
  EXPECT_EQ(memcmp(&result_.before, &result_.after, sizeof result_.before), 0);
  // Resolving a finished request again must give the same result byte for byte. The struct starts
  // uninitialised, so a field that resolve left out would probably show.
  TargetRequestResult again;
  ASSERT_EQ(render_target_request_resolve(core_, t_, &s_.binding, 5, &again), 0);
  EXPECT_EQ(memcmp(&again, &result_, sizeof again), 0);
  EXPECT_EQ(render_target_request_resolve(core_, t_, &s_.binding, 5, (TargetRequestResult*)t_), RENDER_OVERLAP);
  ASSERT_EQ(render_target_request_lease(core_, t_, &s_.binding, 5, &leases_[0]), 0);
  EXPECT_EQ(leases_[0].request_form, 1u);
  EXPECT_EQ(leases_[0].depth_bytes, 0u);
  EXPECT_EQ(leases_[0].readback_index, 1u);
  EXPECT_EQ(render_target_request_lease(core_, t_, &s_.binding, 5, &leases_[0]), RENDER_OVERLAP);
  // A lease output must come in zeroed; a single nonzero field is enough for a refusal. The call
  // above fails differently because that struct already holds a live lease.
  TargetLease dirty = {};
  dirty.width = 1;
  EXPECT_EQ(render_target_request_lease(core_, t_, &s_.binding, 5, &dirty), RENDER_BAD_ARGUMENT);
  const uint64_t n = leases_[0].color_bytes;
  uint8_t px[8];
  // Starts at 1 to prove that a refused copy sets it to 0. Offset n - 3 with 4 bytes ends one byte
  // past the image, while n - 4 reads exactly the last pixel. UINT64_MAX plus 2 wraps round to 1,
  // so a bounds check that simply added the two would let it through.
  uint64_t got = 1;
  EXPECT_EQ(render_target_request_lease_copy(core_, t_, &s_.binding, 5, &leases_[0], n - 3, px, 4, &got), 3);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(render_target_request_lease_copy(core_, t_, &s_.binding, 5, &leases_[0], UINT64_MAX, px, 2, &got), 3);
  ASSERT_EQ(render_target_request_lease_copy(core_, t_, &s_.binding, 5, &leases_[0], n - 4, px, 4, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(memcmp(px, kGrey, 4), 0);
  // The ordinary lease copy does not serve request leases, nor the request copy ordinary ones.
  EXPECT_EQ(render_target_lease_copy(core_, t_, &leases_[0], 1, 0, px, 4, &got), RENDER_NOT_READY);
  ASSERT_EQ(render_target_lease(core_, t_, &leases_[1]), 0);
  EXPECT_EQ(render_target_request_lease_copy(core_, t_, &s_.binding, 5, &leases_[1], 0, px, 4, &got),
            RENDER_UNKNOWN);
  EXPECT_EQ(retire(), RENDER_BUSY) << "leases are borrows";
  EXPECT_EQ(render_target_request_detach(core_, t_, &s_.binding), RENDER_BUSY);
  for (TargetLease& l : leases_) ASSERT_EQ(render_target_lease_release(core_, t_, &l), 0);
  ASSERT_EQ(retire(), 0);
  // Without a done readback there is nothing to lease.
  q = request(6);
  ASSERT_EQ(prepare(q), 0);
  // Opcode 6 is done but read nothing back, and the readback of the earlier request does not count
  // for this one. The token is still held here and is retired by TearDown.
  EXPECT_EQ(render_target_request_lease(core_, t_, &s_.binding, 5, &leases_[0]), RENDER_NOT_READY);
}

TEST_F(RequestTest, ViewportLoadingClearAndLoadingDraw) {
  TargetRequest q = request(3);
  // The viewport is given in 640 x 480 units, not in the 64 x 48 pixels of the target; the loading
  // quad's corners use the same scale, so x 80 falls on pixel 8. A height of 481 is refused below.
  const TargetRequestViewport v = {0, 0, 640, 480, 0, 1};
  memcpy(q.parameters, &v, sizeof v);
  ASSERT_EQ(prepare(q), 0) << detail();
  EXPECT_EQ(result_.flags, (uint8_t)(TARGET_REQUEST_RECORDED | TARGET_REQUEST_SUBMITTED | TARGET_REQUEST_COMPLETED));
  EXPECT_EQ(result_.native_flag, 1u);
  EXPECT_EQ(result_.attempt, dev_.submission_id);
  ASSERT_EQ(retire(), 0);
  q = request(4);
  const TargetRequestViewport wrong = {0, 0, 640, 481, 0, 1};
  memcpy(q.parameters, &wrong, sizeof wrong);
  EXPECT_EQ(prepare(q), RENDER_BAD_PROFILE);
  ASSERT_EQ(retire(), 0);
  // Mask 3 needs an initialised colour image; 0xF3 writes it.
  q = request(5);
  TargetRequestClear c = {3, 0xFF102030u, 1.0f, 0};
  memcpy(q.parameters, &c, sizeof c);
  EXPECT_EQ(prepare(q), RENDER_NOT_READY);
  ASSERT_EQ(retire(), 0);
  c.mask = 0xF3;
  // Image 1 is cleared first, then image 0. The request is built inside the loop because each
  // clear changes the state that its snapshot must match.
  for (uint32_t i = 0; i < 2; i++) {
    q = request(5, 1 - i);
    memcpy(q.parameters, &c, sizeof c);
    ASSERT_EQ(prepare(q), 0) << detail();
    EXPECT_EQ(result_.flags & TARGET_REQUEST_WRITTEN, (uint32_t)TARGET_REQUEST_WRITTEN);
    EXPECT_EQ(result_.readback_flag, 1u);
    ASSERT_EQ(retire(), 0);
  }
  EXPECT_EQ(t_->clear_generation, 2u);
  EXPECT_EQ(t_->uncertain, 0u);
  // The one change from the clears that just passed with depth 1.0, so the depth is what gets
  // refused.
  c.depth = 0.5f;
  q = request(5);
  memcpy(q.parameters, &c, sizeof c);
  EXPECT_EQ(prepare(q), RENDER_BAD_PROFILE);
  ASSERT_EQ(retire(), 0);
  // Opcodes 1 and 2 draw the loading pass with the material the registry gave.
  for (uint32_t opcode = 1; opcode <= 2; opcode++) {
    const uint64_t epoch = t_->content_epoch;
    q = request(opcode);
    const LoadingDrawState d = loading_quad_state(opcode - 1, 0x40 + opcode - 1);
    memcpy(q.parameters, &d, sizeof d);
    ASSERT_EQ(prepare(q), 0) << core_->report.label << ": " << detail();
    EXPECT_EQ(result_.detail[0], d.material_id);
    EXPECT_EQ(result_.flags & TARGET_REQUEST_WRITTEN, (uint32_t)TARGET_REQUEST_WRITTEN);
    EXPECT_EQ(t_->content_epoch, epoch + 1);
    EXPECT_EQ(t_->draw_generation, opcode);
    EXPECT_EQ(t_->color_epoch[0], epoch + 1);
    ASSERT_EQ(retire(), 0);
    // Retire leaves no loading pass on the target, so the next opcode starts without one.
    EXPECT_EQ(t_->loading_pass, nullptr);
  }
  // The clear colour lands as red, green, blue, alpha outside the quad.
  q = request(9);
  q.readback_mode = 1;
  ASSERT_EQ(prepare(q), 0) << detail();
  // From 0xFF102030, whose top byte is alpha. The first four bytes are a corner pixel, and the
  // quad starts 8 pixels in from the edges.
  const uint8_t want[4] = {0x10, 0x20, 0x30, 0xFF};
  EXPECT_EQ(memcmp(t_->readback_color, want, 4), 0);
}

TEST_F(RequestTest, ATimedOutRequestIsResumable) {
  cleared();
  TargetRequest q = request(9);
  q.readback_mode = 1;
  // The work is submitted but the wait for its fence reports a timeout, so the result comes back
  // with done at 0 and the target stays pending in the core.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1000);
  {
    StderrCapture quiet;
    EXPECT_EQ(prepare(q), RENDER_TIMEOUT);
  }
  // Ends the injected timeouts, so that resolve can finish the pending work under the same token.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(result_.native_result, VK_TIMEOUT);
  EXPECT_EQ(result_.native_flag, 1u);
  EXPECT_EQ(result_.done, 0u);
  EXPECT_TRUE(t_->request_resumable);
  EXPECT_EQ(core_->pending_target, t_);
  EXPECT_EQ(t_->pending_kind, (uint32_t)TARGET_PENDING_REQUEST);
  EXPECT_EQ(render_target_settle(core_, t_), RENDER_BUSY) << "the binding holds it";
  TargetRequestResult r;
  ASSERT_EQ(render_target_request_resolve(core_, t_, &s_.binding, 5, &r), 0) << detail();
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(core_->pending_target, nullptr);
  // The pixels arrive through resolve although prepare itself had failed.
  EXPECT_EQ(memcmp(t_->readback_color, kGrey, 4), 0);
  ASSERT_EQ(retire(), 0);
  // Retiring a timed-out request settles the device first.
  q = request(9);
  q.readback_mode = 1;
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1000);
  {
    StderrCapture quiet;
    EXPECT_EQ(prepare(q), RENDER_TIMEOUT);
  }
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_PENDING);
  ASSERT_EQ(retire(), 0) << detail();
  EXPECT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_IDLE);
  EXPECT_EQ(core_->pending_target, nullptr);
  // The device is idle again, but the request was given up without a resolve, so the target stays
  // marked uncertain.
  EXPECT_EQ(t_->uncertain, 1u);
}

TEST_F(RequestTest, ADeviceLostOnItsOwnSubmissionIsWrittenIntoTheResult) {
  cleared();
  TargetRequest q = request(9);
  q.readback_mode = 1;
  // Unlike a timeout, a lost device cannot be waited out: the request is not resumable and resolve
  // has nothing to finish. Retire still returns 0, which lets TearDown detach the binding.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_ERROR_DEVICE_LOST, 0, 1000, true);
  {
    StderrCapture quiet;
    EXPECT_EQ(prepare(q), RENDER_LOST);
  }
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(result_.native_result, VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(result_.native_flag, 1u);
  EXPECT_FALSE(t_->request_resumable);
  EXPECT_EQ(t_->uncertain, 1u);
  TargetRequestResult r;
  EXPECT_EQ(render_target_request_resolve(core_, t_, &s_.binding, 5, &r), RENDER_NOT_READY);
  StderrCapture quiet;
  EXPECT_EQ(retire(), 0) << detail();
  EXPECT_EQ(core_->pending_target, nullptr);
}

TEST_F(RequestTest, TheBindingEntersAndLeavesOnlyWhenNothingIsHeld) {
  // Matches the target in every field that init sets, so the first refusal comes from s_ being
  // attached already.
  ScriptedBinding other;
  scripted_binding_init(&other, t_);
  EXPECT_EQ(render_target_request_attach(core_, t_, &other.binding), RENDER_BUSY);
  EXPECT_EQ(render_target_request_detach(core_, t_, &other.binding), RENDER_UNKNOWN);
  EXPECT_EQ(render_target_close(core_, &targets_[0]), RENDER_BUSY);
  EXPECT_EQ(clear(t_, 0, kGrey), RENDER_BUSY);
  TargetRequest q = request(6);
  ASSERT_EQ(prepare(q), 0);
  // The request is complete, yet its token is held until retire, and that alone keeps the binding
  // in place.
  EXPECT_EQ(render_target_request_detach(core_, t_, &s_.binding), RENDER_BUSY);
  ASSERT_EQ(retire(), 0);
  ASSERT_EQ(render_target_request_detach(core_, t_, &s_.binding), 0);
  other.binding.resource_generation++;
  EXPECT_EQ(render_target_request_attach(core_, t_, &other.binding), RENDER_UNKNOWN);
  // The generation is still wrong here, yet the code changes from RENDER_UNKNOWN to
  // RENDER_BAD_ARGUMENT, so the self pointer is checked before the generation.
  other.binding.self = nullptr;
  EXPECT_EQ(render_target_request_attach(core_, t_, &other.binding), RENDER_BAD_ARGUMENT);
  EXPECT_EQ(prepare(q), RENDER_UNKNOWN) << "not attached";
  // TearDown expects its detach to succeed, so the fixture's binding has to be back in place.
  ASSERT_EQ(render_target_request_attach(core_, t_, &s_.binding), 0);
}

}  // namespace
