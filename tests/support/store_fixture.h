// A session on the development server with the record store of
// storeModel() behind "_qvrdm", database 1, in the wire form of the test's
// parameter.
#pragma once

#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "devserver/dictmodel.h"
#include "devserver/recstore.h"
#include "support/rdm_fixture.h"
#include "support/store_model.h"

namespace zvk::test {

class StoreSession : public RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        if (HasFailure())
            return;
        model_.install(*rpc_, schema_);
        schema_.install(*rpc_);
        store_.install(*rpc_);
        db_ = rdm::makeDbHandle(session_, 1);
    }

    dev::DictionaryModel model_ = storeModel();
    dev::DictionarySchema schema_;
    dev::RecordStore store_{model_};
    std::int32_t db_ = 0;
};

} // namespace zvk::test
