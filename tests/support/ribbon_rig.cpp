/*
 * Installs the mesh double and the ribbon kind table for the rig's lifetime, makes ribbons over
 * quad objects, and puts the earlier table back once everything is retired.
 */
#include "tests/support/ribbon_rig.h"

RibbonRig::RibbonRig(float length, float width) {
  mesh_double_install(&mesh);
  model = flat_quad_model(length, width);
  mesh.models[&model->model] = model.get();
  before = actor_kind_ops_install(RIBBON_KIND, ribbon_kind_ops());
  rig.world.constants.draw_context = &draw_context;
}

RibbonRig::~RibbonRig() {
  rig.retire_everything();  // with the kind and the meshes still installed
  actor_kind_ops_install(RIBBON_KIND, before);
  mesh_double_uninstall(&mesh);
}

WorldObject* RibbonRig::object() {
  WorldObject* o = rig.object();
  model->attach(o);
  return o;
}

Actor* RibbonRig::make(int32_t n, float rest) {
  RibbonParams p;
  ribbon_params_default(&p);
  p.count = n;
  p.rest = rest;
  Actor* a = nullptr;
  // Any nonzero code from creation becomes null, so tests check the pointer alone.
  return ribbon_create(&a, &rig.context, object(), &p) == 0 ? a : nullptr;
}
