// A small stand-in for the serialisable base object: a run-time class record per class,
// creation by class name, and serialisation through an archive.
#pragma once

#include <cstdint>

namespace runtime {

class CObject;
class CArchive;

struct CRuntimeClass {
  const char* m_lpszClassName;
  unsigned m_wSchema;
  CObject* (*m_pfnCreateObject)();  // null when the class cannot be created by name
  const CRuntimeClass* m_pBaseClass;

  CObject* CreateObject() const;
  bool IsDerivedFrom(const CRuntimeClass* base) const;
  // The registered class of that name, or null.
  static const CRuntimeClass* FromName(const char* className);
  // Registers a class so FromName finds it; called once per class at static initialisation.
  static void Register(const CRuntimeClass* cls);
};

class CObject {
 public:
  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  virtual void Serialize(CArchive& ar);

  bool IsKindOf(const CRuntimeClass* cls) const;
  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

}  // namespace runtime

// Declares the run-time class of a serialisable class, creatable by name.
#define LINGYIN_DECLARE_SERIAL(ClassName)                          \
 public:                                                           \
  static const ::runtime::CRuntimeClass class##ClassName;          \
  const ::runtime::CRuntimeClass* GetRuntimeClass() const override; \
  static ::runtime::CObject* CreateObject();

#define LINGYIN_IMPLEMENT_SERIAL(ClassName, BaseName, schema)                                  \
  ::runtime::CObject* ClassName::CreateObject() { return new ClassName; }                       \
  const ::runtime::CRuntimeClass ClassName::class##ClassName = {                                \
      #ClassName, schema, &ClassName::CreateObject, &BaseName::class##BaseName};                \
  const ::runtime::CRuntimeClass* ClassName::GetRuntimeClass() const {                          \
    return &class##ClassName;                                                                   \
  }                                                                                             \
  static const bool ClassName##_registered =                                                    \
      (::runtime::CRuntimeClass::Register(&ClassName::class##ClassName), true);
