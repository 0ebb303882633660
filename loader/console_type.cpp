/*
 * Builds the console type records once, in a static object, giving each its name, status suffix
 * and log channel.
 */
#include "loader/console_type.h"

#include "os/static_object.h"

namespace ks {

namespace {

struct Types {
  ConsoleTypeRecord t[kConsoleTypes];
  Types() {
    t[0].type_name = "wing";
    t[0].status_suffix = u"";
    t[0].log_channel = 1;
    t[1].type_name = "x32";
    t[1].status_suffix = u"-x32";
    t[1].log_channel = 2;
  }
};

}  // namespace

ConsoleTypeRecord& console_type(int type) {
  static StaticObject<Types> types;
  // Type 1 gets the x32 record; any other value, out-of-range ones included, gets record 0, so the
  // index never leaves the array.
  return types->t[type == 1 ? 1 : 0];
}

}  // namespace ks
