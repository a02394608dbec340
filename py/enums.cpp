#include "py/enums.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "core/foundation/text.hpp"

namespace zorv::py {
namespace {

struct EnumClass {
  const char* name;  // the class's name
  std::array<const char*, 4> members;
  int count;
};

// Member names in declaration order; a member's value is its position.
constexpr EnumClass kAgentType{"AgentType", {"Human", "Agent"}, 2};
constexpr EnumClass kTaskStatus{"TaskStatus", {"InProgress", "Complete", "Blocked"}, 3};
constexpr EnumClass kSpecStatus{"SpecStatus", {"Pending", "InProgress", "Complete", "Blocked"}, 4};

struct PyEnumMember {
  PyObject_HEAD const EnumClass* cls;
  std::uint8_t value;
};

PyEnumMember* member(PyObject* object) { return reinterpret_cast<PyEnumMember*>(object); }

PyObject* member_int(PyObject* self) { return PyLong_FromLong(member(self)->value); }

PyObject* member_repr(PyObject* self) {
  const PyEnumMember* m = member(self);
  return PyUnicode_FromFormat("%s.%s", m->cls->name, m->cls->members[m->value]);
}

// The other operand as a signed 64-bit integer, when it is an int (bool
// included) or converts to one through its index conversion.
bool integer_of(PyObject* other, long long& out) {
  Ref number;
  if (PyLong_Check(other)) {
    number = Ref::borrow(other);
  } else if (PyIndex_Check(other)) {
    number = Ref(PyNumber_Index(other));
    if (!number) {
      PyErr_Clear();
      return false;
    }
  } else {
    return false;
  }
  int overflow = 0;
  out = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  if (overflow != 0 || (out == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// Equality only; everything else is declined, so ordering raises TypeError
// and other operands fall back to identity.
PyObject* member_compare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long long value = 0;
  if (Py_TYPE(other) == Py_TYPE(self)) {
    value = member(other)->value;
  } else if (!integer_of(other, value)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equal = value == member(self)->value;
  return PyBool_FromLong((op == Py_EQ) == equal);
}

// Without a hash slot beside the comparison the members are unhashable;
// without a truth slot every member is true; without an index slot a
// member is no integer index.
PyType_Slot member_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(member_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(member_compare)},
    {Py_nb_int, reinterpret_cast<void*>(member_int)},
    {0, nullptr},
};

bool add_class(PyObject* module, const EnumClass& cls) {
  // "builtins." makes the interpreter report the module as "builtins".
  const std::string qualified = std::string("builtins.") + cls.name;
  PyType_Spec spec = {qualified.c_str(), sizeof(PyEnumMember), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, member_slots};
  Ref type(PyType_FromSpec(&spec));
  if (!type) return false;
  auto* type_object = reinterpret_cast<PyTypeObject*>(type.get());
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type_object, Py_tp_alloc));
  for (int i = 0; i < cls.count; ++i) {
    Ref m(alloc(type_object, 0));
    if (!m) return false;
    member(m.get())->cls = &cls;
    member(m.get())->value = static_cast<std::uint8_t>(i);
    if (PyObject_SetAttrString(type.get(), cls.members[i], m.get()) < 0) return false;
  }
  if (PyModule_AddObject(module, cls.name, type.get()) < 0) return false;
  type.release();  // the module holds it now
  return true;
}

}  // namespace

bool add_enum_classes(PyObject* module) {
  return add_class(module, kAgentType) && add_class(module, kTaskStatus) &&
         add_class(module, kSpecStatus);
}

Result<AgentType> parse_agent_type(std::string_view input) {
  const std::string text = text::to_lower(input);
  if (text == "human") return AgentType::Human;
  if (text == "agent") return AgentType::Agent;
  return fail(ZorvError::other("unknown agent type: '" + text + "' (expected 'human' or 'agent')"));
}

Result<TaskStatus> parse_task_status(std::string_view input) {
  const std::string text = text::to_lower(input);
  if (text == "in-progress" || text == "in_progress" || text == "inprogress")
    return TaskStatus::InProgress;
  if (text == "complete" || text == "completed") return TaskStatus::Complete;
  if (text == "blocked") return TaskStatus::Blocked;
  return fail(ZorvError::other("unknown task status: '" + text +
                               "' (expected 'in-progress', 'complete', or 'blocked')"));
}

}  // namespace zorv::py
