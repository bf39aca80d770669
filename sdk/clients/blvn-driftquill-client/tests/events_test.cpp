#include <gtest/gtest.h>

#include "blvn_driftquill_client/types.h"
#include "blvn_driftquill_client_testing/event_body.h"

namespace {

using namespace blvn_driftquill_client;
using namespace blvn_driftquill_client::types;
using klt_tamber_types::DateTime;

using driftquill_test::body_of;

const ProgrammingLanguage PY{"py"};
const DateTime T1 = DateTime::from_secs(1);

TEST(TelemetryEvents, EveryKindWritesItsOneKeyAndMembersInOrder) {
  ChatAddMessageEvent add;
  add.conversation_id = "c";
  add.message_id = "m";
  add.customization_brn = "z";
  add.user_intent = UserIntentTag::GenerateUnitTests;
  add.has_code_snippet = false;
  add.time_between_chunks = std::vector<double>{};
  add.full_responselatency = 2.5;
  add.request_length = 0;
  add.result = ChatMessageResultTag::Cancelled;

  ChatInteractWithMessageEvent interact;
  interact.conversation_id = "c";
  interact.message_id = "m";
  interact.interaction_type = ChatMessageInteractionTypeTag::CopySnippet;
  interact.accepted_character_count = 0;
  IdeDiagnostic only_type;
  only_type.ide_diagnostic_type = IdeDiagnosticTypeTag::TypeError;
  IdeDiagnostic full;
  full.range = Range{{1, 2}, {1, 2}};
  full.source = "lint";
  full.severity = DiagnosticSeverityTag::Information;
  full.ide_diagnostic_type = IdeDiagnosticTypeTag::BestPractice;
  interact.added_ide_diagnostics = std::vector<IdeDiagnostic>{only_type, full};
  interact.removed_ide_diagnostics = std::vector<IdeDiagnostic>{};

  ChatUserModificationEvent modified;
  modified.conversation_id = "c";
  modified.customization_brn = "z";
  modified.message_id = "m";
  modified.modification_percentage = 0;

  CodeCoverageEvent coverage;
  coverage.programming_language = PY;
  coverage.timestamp = T1;
  coverage.added_character_count = -3;

  CodeFixAcceptanceEvent fix_accepted;
  fix_accepted.job_id = "j";
  fix_accepted.chars_of_code_accepted = 4;
  CodeFixGenerationEvent fix_generated;
  fix_generated.job_id = "j";
  fix_generated.rule_id = "r";
  fix_generated.lines_of_code_generated = 0;

  CodeScanEvent scan;
  scan.programming_language = PY;
  scan.code_scan_job_id = "J";
  scan.timestamp = DateTime::from_parts(1, 500000000);
  scan.code_analysis_scope = CodeAnalysisScopeTag::Agentic;
  CodeScanFailedEvent scan_failed;
  scan_failed.programming_language = PY;
  scan_failed.code_scan_job_id = "J";
  scan_failed.timestamp = DateTime::from_parts(1, 1);
  CodeScanSucceededEvent scan_ok;
  scan_ok.programming_language = PY;
  scan_ok.code_scan_job_id = "J";
  scan_ok.timestamp = T1;

  CodeScanRemediationsEvent remediation;
  remediation.code_scan_remediations_event_type = CodeScanRemediationsEventTypeTag::CodescanIssueHover;
  remediation.includes_fix = false;

  DocGenerationEvent doc;
  doc.conversation_id = "c";
  doc.number_of_add_chars = 1;
  doc.number_of_navigation = 2;
  doc.user_decision = DocUserDecisionTag::Accept;
  DocV2AcceptanceEvent doc_accepted;
  doc_accepted.conversation_id = "c";
  doc_accepted.user_decision = DocUserDecisionTag::Reject;
  doc_accepted.interaction_type = DocInteractionTypeTag::UpdateReadme;
  doc_accepted.folder_level = DocFolderLevelTag::SubFolder;
  DocV2GenerationEvent doc_generated;
  doc_generated.conversation_id = "c";
  doc_generated.folder_level = DocFolderLevelTag::EntireWorkspace;

  FeatureDevCodeAcceptanceEvent fd_accepted{"c", 1, 2, std::nullopt};
  FeatureDevCodeGenerationEvent fd_generated{"c", 3, 4, PY};

  TestGenerationEvent tests;
  tests.job_id = "j";
  tests.group_name = "g";
  tests.ide_category = IdeCategoryTag::JupyterMd;
  tests.number_of_unit_test_cases_accepted = 0;
  TransformEvent transform;
  transform.job_id = "j";
  transform.timestamp = T1;
  transform.chars_of_code_changed = 9;

  struct Case {
    TelemetryEvent event;
    std::string body;
  };
  const Case cases[] = {
      {add,
       R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m","customizationBrn":"z","userIntent":"GENERATE_UNIT_TESTS",)"
       R"("hasCodeSnippet":false,"timeBetweenChunks":[],"fullResponselatency":2.5,"requestLength":0,"result":"CANCELLED"}})"},
      {interact,
       R"({"chatInteractWithMessageEvent":{"conversationId":"c","messageId":"m","interactionType":"COPY_SNIPPET",)"
       R"("acceptedCharacterCount":0,"addedIdeDiagnostics":[{"ideDiagnosticType":"TYPE_ERROR"},)"
       R"({"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":2}},"source":"lint",)"
       R"("severity":"INFORMATION","ideDiagnosticType":"BEST_PRACTICE"}],"removedIdeDiagnostics":[]}})"},
      {modified,
       R"({"chatUserModificationEvent":{"conversationId":"c","customizationBrn":"z","messageId":"m","modificationPercentage":0.0}})"},
      {coverage,
       R"({"codeCoverageEvent":{"programmingLanguage":{"languageName":"py"},"acceptedCharacterCount":0,"totalCharacterCount":0,)"
       R"("timestamp":1,"addedCharacterCount":-3}})"},
      {fix_accepted, R"({"codeFixAcceptanceEvent":{"jobId":"j","charsOfCodeAccepted":4}})"},
      {fix_generated, R"({"codeFixGenerationEvent":{"jobId":"j","ruleId":"r","linesOfCodeGenerated":0}})"},
      {scan,
       R"({"codeScanEvent":{"programmingLanguage":{"languageName":"py"},"codeScanJobId":"J","timestamp":1.5,"codeAnalysisScope":"AGENTIC"}})"},
      {scan_failed,
       R"({"codeScanFailedEvent":{"programmingLanguage":{"languageName":"py"},"codeScanJobId":"J","timestamp":1.000000001}})"},
      {scan_ok,
       R"({"codeScanSucceededEvent":{"programmingLanguage":{"languageName":"py"},"codeScanJobId":"J","timestamp":1,"numberOfFindings":0}})"},
      {remediation,
       R"({"codeScanRemediationsEvent":{"CodeScanRemediationsEventType":"CODESCAN_ISSUE_HOVER","includesFix":false}})"},
      {CodeScanRemediationsEvent{}, R"({"codeScanRemediationsEvent":{}})"},
      {doc,
       R"({"docGenerationEvent":{"conversationId":"c","numberOfAddChars":1,"userDecision":"ACCEPT","numberOfNavigation":2}})"},
      {doc_accepted,
       R"({"docV2AcceptanceEvent":{"conversationId":"c","numberOfAddedChars":0,"numberOfAddedLines":0,"numberOfAddedFiles":0,)"
       R"("userDecision":"REJECT","interactionType":"UPDATE_README","numberOfNavigations":0,"folderLevel":"SUB_FOLDER"}})"},
      {doc_generated,
       R"({"docV2GenerationEvent":{"conversationId":"c","numberOfGeneratedChars":0,"numberOfGeneratedLines":0,)"
       R"("numberOfGeneratedFiles":0,"folderLevel":"ENTIRE_WORKSPACE"}})"},
      {fd_accepted,
       R"({"featureDevCodeAcceptanceEvent":{"conversationId":"c","linesOfCodeAccepted":1,"charactersOfCodeAccepted":2}})"},
      {fd_generated,
       R"({"featureDevCodeGenerationEvent":{"conversationId":"c","linesOfCodeGenerated":3,"charactersOfCodeGenerated":4,)"
       R"("programmingLanguage":{"languageName":"py"}}})"},
      {tests,
       R"({"testGenerationEvent":{"jobId":"j","groupName":"g","ideCategory":"JUPYTER_MD","numberOfUnitTestCasesAccepted":0}})"},
      {transform, R"({"transformEvent":{"jobId":"j","timestamp":1,"charsOfCodeChanged":9}})"},
  };
  for (const auto& tc : cases) EXPECT_EQ(body_of(tc.event), tc.body) << tc.event.variant_name();
}

TEST(TelemetryEvents, DiagnosticSourceIsNeverPrinted) {
  IdeDiagnostic d;
  d.source = "secret-path/file.py";
  d.ide_diagnostic_type = IdeDiagnosticTypeTag::Security;
  const std::string shown = base::debug(d);
  EXPECT_EQ(shown.find("secret-path"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"(source: "*** Sensitive Data Redacted ***")"), std::string::npos) << shown;
  d.source.reset();
  EXPECT_NE(base::debug(d).find(R"(source: "*** Sensitive Data Redacted ***")"), std::string::npos);

  ChatInteractWithMessageEvent e;
  e.added_ide_diagnostics = std::vector<IdeDiagnostic>{
      IdeDiagnostic{std::nullopt, "hidden", std::nullopt, IdeDiagnosticTypeTag::Other}};
  EXPECT_EQ(base::debug(TelemetryEvent(e)).find("hidden"), std::string::npos);
  EXPECT_TRUE(
      base::debug(TelemetryEvent(e))
          .starts_with(
              R"(ChatInteractWithMessageEvent(ChatInteractWithMessageEvent { conversation_id: "", message_id: "", customization_brn: None,)"))
      << base::debug(TelemetryEvent(e));
}

TEST(TelemetryEvents, EnumerationsOfTheEventsWriteTheirWireStrings) {
  EXPECT_EQ(CodeScanRemediationsEventType(CodeScanRemediationsEventTypeTag::CodescanIssueApplyFix).as_str(),
            "CODESCAN_ISSUE_APPLY_FIX");
  EXPECT_EQ(
      base::debug(CodeScanRemediationsEventType(CodeScanRemediationsEventTypeTag::CodescanIssueViewDetails)),
      "CodescanIssueViewDetails");
  EXPECT_EQ(ChatMessageInteractionType(ChatMessageInteractionTypeTag::Copy).as_str(), "COPY");
  EXPECT_EQ(UserIntent(UserIntentTag::GenerateVarrowickTemplate).as_str(), "GENERATE_VARROWICK_TEMPLATE");
  EXPECT_EQ(DiagnosticSeverity(DiagnosticSeverityTag::Warning).as_str(), "WARNING");
  // An unknown value goes out verbatim, escaped, even when empty.
  ChatAddMessageEvent e;
  e.result = ChatMessageResult::unknown("x\"\n");
  e.user_intent = UserIntent::unknown("");
  EXPECT_EQ(
      body_of(e),
      R"({"chatAddMessageEvent":{"conversationId":"","messageId":"","userIntent":"","result":"x\"\n"}})");
}

TEST(TelemetryEvents, ChatMessageBuilderNeedsBothIds) {
  struct Case {
    std::optional<std::string> conversation, message;
    std::string missing;  // "" builds
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "conversation_id"},
      {"c", std::nullopt, "message_id"},
      {"c", "m", ""},
  };
  for (const auto& tc : cases) {
    ChatAddMessageEventBuilder b;
    b.conversation_id = tc.conversation;
    b.message_id = tc.message;
    auto e = std::move(b).build();
    if (tc.missing.empty()) {
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(body_of(*e), R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m"}})");
      continue;
    }
    ASSERT_FALSE(e.has_value());
    EXPECT_NE(base::debug(e.error()).find(
                  tc.missing + " was not specified but it is required when building ChatAddMessageEvent"),
              std::string::npos)
        << base::debug(e.error());
  }
}

}  // namespace
