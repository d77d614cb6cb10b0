/*
 * Gives objects run-time type checks and lookup by class name. Class records link to their base's
 * record, and IsKindOf follows that chain; Register also collects records in one mutex-guarded
 * list, which FromName searches.
 */
#include "runtime/core/cobject.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace runtime {

namespace {
// Function-local so that registration from other translation units' static initialisers works.
std::vector<const CRuntimeClass*>& Registry() {
  static std::vector<const CRuntimeClass*> classes;
  return classes;
}
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

const CRuntimeClass CObject::classCObject = {"CObject", 0xFFFF, nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

void CObject::Serialize(CArchive&) {}

bool CObject::IsKindOf(const CRuntimeClass* cls) const {
  return GetRuntimeClass()->IsDerivedFrom(cls);
}

CObject* CRuntimeClass::CreateObject() const {
  return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // Starts at the class itself, so a class counts as derived from itself; a null base gives false.
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

void CRuntimeClass::Register(const CRuntimeClass* cls) {
  std::lock_guard guard(RegistryLock());
  Registry().push_back(cls);
}

const CRuntimeClass* CRuntimeClass::FromName(const char* className) {
  std::lock_guard guard(RegistryLock());
  // A linear search in registration order: of two classes with the same name, the first registered
  // wins.
  for (const CRuntimeClass* c : Registry())
    if (std::strcmp(c->m_lpszClassName, className) == 0) return c;
  return nullptr;
}

}  // namespace runtime
