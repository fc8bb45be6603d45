#include "converter/schemas.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <string>

#include "converter/catalogue.h"
#include "interserver.pb.h"
#include "pbdata.pb.h"
#include "transmit.pb.h"

namespace agc {

void register_schemas() {
  // Nothing of the runtime may reach standard error; the converter reports
  // what matters on its own console lines.
  google::protobuf::SetLogHandler(nullptr);
  // Taking a type's descriptor builds its file in the generated pool; pbdata
  // first, since the inter-server messages import it.
  (void)server::DB_ActSign::descriptor();
  (void)server::SSGameFreePush::descriptor();
  (void)server::SSTransmit::descriptor();
  // Everything else the runtime builds on first use, it builds now, on this
  // thread: the tables' threads then only read it. (A build that runs out of
  // memory half-way leaves the runtime broken for every later use; here it
  // ends the run before any table, as it must.)
  google::protobuf::MessageFactory* factory = google::protobuf::MessageFactory::generated_factory();
  for (const CatalogueEntry& entry : catalogue()) {
    for (const std::string& name : {std::string(entry.record), std::string(entry.record) + "Array"}) {
      const google::protobuf::Descriptor* type = find_record(name);
      if (type) (void)factory->GetPrototype(type)->SpaceUsedLong();
    }
  }
}

const google::protobuf::Descriptor* find_record(std::string_view name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("server." + std::string(name));
}

}  // namespace agc
