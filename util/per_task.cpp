/*
 * Keeps a fixed array of process-wide pointers, usable only while at least one user is counted.
 * Each function takes the same mutex, so the count and the slots are seen together.
 */
#include "util/per_task.h"

#include <mutex>

#include "util/error.h"

namespace {

std::mutex SlotMutex;
U32 Users = 0;
void* Slots[MDS_SLOT_COUNT] = {};

}  // namespace

UtStatus mdsPerTaskInit() {
  std::lock_guard<std::mutex> guard(SlotMutex);
  ++Users;
  return UTSUCCESS;
}

void mdsPerTaskTerm() {
  std::lock_guard<std::mutex> guard(SlotMutex);
  if (Users == 0) return;
  if (--Users == 0) {
    // Only the pointers are dropped; what they point to is not freed here.
    for (void*& s : Slots) s = nullptr;
  }
}

void* mdsGetPerTaskData(U32 slot) {
  std::lock_guard<std::mutex> guard(SlotMutex);
  if (slot >= MDS_SLOT_COUNT || Users == 0) return nullptr;
  return Slots[slot];
}

UtStatus mdsSetPerTaskData(U32 slot, void* value) {
  std::lock_guard<std::mutex> guard(SlotMutex);
  if (slot >= MDS_SLOT_COUNT || Users == 0) {
    utAddError(UT_ERR_BAD_ARGUMENT) << ": per-task slot " << slot;
    return UTFAILURE;
  }
  Slots[slot] = value;
  return UTSUCCESS;
}

U32 mdsPerTaskUsers() {
  std::lock_guard<std::mutex> guard(SlotMutex);
  return Users;
}
