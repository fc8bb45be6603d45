#include "converter/schemas.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

#include <string>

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
}

const google::protobuf::Descriptor* find_record(std::string_view name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("server." + std::string(name));
}

}  // namespace agc
