#include "vulkan/device/vk_dispatch.h"

namespace {

const VulkanDispatch kLoader = {
#define ZARN_VK_DISPATCH_ENTRY(name) &name,
    ZARN_VK_DISPATCH_CALLS(ZARN_VK_DISPATCH_ENTRY)
#undef ZARN_VK_DISPATCH_ENTRY
};

const VulkanDispatch* g_table = &kLoader;

}  // namespace

const VulkanDispatch* vk_dispatch(void) { return g_table; }

const VulkanDispatch* vk_dispatch_loader(void) { return &kLoader; }

const VulkanDispatch* vk_dispatch_install(const VulkanDispatch* table) {
  const VulkanDispatch* before = g_table;
  g_table = table ? table : &kLoader;
  return before;
}
