/*
 * Drives one call: identity and credentials are taken in the constructor, the steps run in Run.
 */
#include "webapi/lumo_api.h"

#include "common/sdk/task.h"

namespace kovalumo::webapi {

LumoAPI::LumoAPI(KOVA::APIRequest* request, KOVA::APIResponse* response)
    : request_(request),
      response_(response),
      success_(true),
      uid_(request->GetLoginUID()),
      session_id_(request->GetSessionID()),
      credentials_(request->GetLoginUserName()),
      result_() {}

LumoAPI::~LumoAPI() {}

void LumoAPI::Run() {
  ParseParams();
  Execute();
  FormOutput();
  if (success_) response_->SetSuccess(result_);
  sdk::ForkTask task(1);
  // The child has its own copy of this object; the parent may destroy it meanwhile.
  task.DoTask([this] { PostActions(); });
}

}  // namespace kovalumo::webapi
