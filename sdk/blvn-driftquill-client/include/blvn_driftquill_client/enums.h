/*
 * Gives the service's enumerations a typed form that survives values this client does not know.
 * Each tag struct supplies an enum and two parallel string arrays, and OpenEnum<Tag> does the work
 * on top of them: from() turns wire text into a value, as_str() turns it back, and debug_fmt()
 * prints the variant name. The enumerator's number is the index into both arrays, so the order of
 * the three lists in a tag is what ties a value to its text. Text that matches no wire string is
 * carried along unchanged and written back as it came.
 */
#pragma once
// The service model's closed value sets. Each has fixed wire strings and an Unknown that keeps
// any other text; the events write them and the profile reader reads them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"

namespace blvn_driftquill_client::types {

// A wire value outside an enumeration's known set.
struct UnknownVariantValue {
  // The wire text exactly as received, with no trimming or change of case.
  std::string text;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("UnknownVariantValue").field(text).finish(); }
};

// An enumeration with fixed wire strings and an Unknown that keeps any other text. `Tag` holds
// `enum Known`, `NAMES` (variant names) and `WIRE` (wire strings), both indexed by Known.
template <class Tag>
class OpenEnum {
 public:
  using Known = typename Tag::Known;
  using Tags = Tag;
  // Catches an entry added to only one of the arrays. The lengths say nothing about order, so a
  // new enumerator needs its name and its wire string at the same position as in Known.
  static_assert(std::size(Tag::NAMES) == std::size(Tag::WIRE));

  // Left implicit so that a plain enumerator works where the wrapper is expected, as in a member
  // initialised with OperatingSystemTag::Linux.
  constexpr OpenEnum(Known k) : known_(k) {}  // NOLINT: a known value converts
  // Does not compare the text with WIRE, so unknown("LINUX") stays Unknown and is not equal to the
  // known Linux. Use from() for text that may be a known value.
  static OpenEnum unknown(std::string text) {
    // Known{} is only a placeholder, the enumerator numbered 0, since known_ needs some value. The
    // accessors test unknown_ first, so it does not show: for OperatingSystem, unknown("BSD")
    // stores Linux here, yet known() returns nothing and as_str() returns "BSD".
    OpenEnum e(Known{});
    e.unknown_ = UnknownVariantValue{std::move(text)};
    return e;
  }
  // The known value whose wire string is exactly `text`, else Unknown holding it.
  static OpenEnum from(std::string_view text) {
    // The match is exact and case-sensitive: for OperatingSystem, "MAC" matches at index 1 and
    // becomes Mac, while "mac" falls through to Unknown. Casting the index back works because the
    // enumerators are numbered from 0 without gaps.
    for (size_t i = 0; i < std::size(Tag::WIRE); ++i) {
      if (Tag::WIRE[i] == text) return OpenEnum(static_cast<Known>(i));
    }
    return unknown(std::string(text));
  }
  bool is_unknown() const { return unknown_.has_value(); }
  // Empty for an Unknown, so a caller that switches on the result has to handle that case first.
  std::optional<Known> known() const {
    if (unknown_) return std::nullopt;
    return known_;
  }
  // For an Unknown the view points into this object's own string and must not outlive it or a
  // later assignment to it; for a known value it points at static text.
  std::string_view as_str() const { return unknown_ ? std::string_view(unknown_->text) : Tag::WIRE[known_]; }
  void debug_fmt(base::Formatter& f) const {
    if (unknown_) {
      f.debug_tuple("Unknown").field(*unknown_).finish();
    } else {
      // Prints the variant name, not the wire string: VsCode here, against VSCODE from as_str().
      f.write(Tag::NAMES[known_]);
    }
  }
  // Comparing the text alone would make Linux equal to unknown("LINUX"); the second test keeps
  // them apart. Two Unknowns are equal when their texts are.
  bool operator==(const OpenEnum& o) const {
    return as_str() == o.as_str() && is_unknown() == o.is_unknown();
  }

 private:
  // Meaningful only while unknown_ is empty.
  Known known_;
  // Its presence is what marks the value as Unknown, even when the kept text is empty.
  std::optional<UnknownVariantValue> unknown_;
};

// The wire strings cannot be derived from the names by one rule: JupyterMd becomes JUPYTER_MD, but
// JetBrains is JETBRAINS and VsCode is VSCODE, without an underscore.
struct IdeCategoryTag {
  enum Known { Cli, Eclipse, JetBrains, JupyterMd, JupyterSm, VisualStudio, VsCode };
  static constexpr std::string_view NAMES[] = {"Cli",       "Eclipse",      "JetBrains", "JupyterMd",
                                               "JupyterSm", "VisualStudio", "VsCode"};
  static constexpr std::string_view WIRE[] = {"CLI",        "ECLIPSE",       "JETBRAINS", "JUPYTER_MD",
                                              "JUPYTER_SM", "VISUAL_STUDIO", "VSCODE"};
};
using IdeCategory = OpenEnum<IdeCategoryTag>;

// Any other system can only be expressed as an Unknown; from("FREEBSD") keeps that text and
// as_str() sends it on.
struct OperatingSystemTag {
  enum Known { Linux, Mac, Windows };
  static constexpr std::string_view NAMES[] = {"Linux", "Mac", "Windows"};
  static constexpr std::string_view WIRE[] = {"LINUX", "MAC", "WINDOWS"};
};
using OperatingSystem = OpenEnum<OperatingSystemTag>;

// The wire strings have no underscore: "OPTOUT" reads as OptOut, while "OPT_OUT" would become an
// Unknown.
struct OptOutPreferenceTag {
  enum Known { OptIn, OptOut };
  static constexpr std::string_view NAMES[] = {"OptIn", "OptOut"};
  static constexpr std::string_view WIRE[] = {"OPTIN", "OPTOUT"};
};
using OptOutPreference = OpenEnum<OptOutPreferenceTag>;

struct CompletionTypeTag {
  enum Known { Block, Line };
  static constexpr std::string_view NAMES[] = {"Block", "Line"};
  static constexpr std::string_view WIRE[] = {"BLOCK", "LINE"};
};
using CompletionType = OpenEnum<CompletionTypeTag>;

// Empty is a state with its own wire string "EMPTY"; it does not stand for an absent value.
struct SuggestionStateTag {
  enum Known { Accept, Discard, Empty, Merge, Reject };
  static constexpr std::string_view NAMES[] = {"Accept", "Discard", "Empty", "Merge", "Reject"};
  static constexpr std::string_view WIRE[] = {"ACCEPT", "DISCARD", "EMPTY", "MERGE", "REJECT"};
};
using SuggestionState = OpenEnum<SuggestionStateTag>;

// The wire strings repeat the full DRIFTQUILL_TERMINAL prefix, and from() needs the whole text to
// match.
struct TerminalUserInteractionEventTypeTag {
  enum Known { DriftquillTerminalCompletionInserted, DriftquillTerminalTranslationAction };
  static constexpr std::string_view NAMES[] = {"DriftquillTerminalCompletionInserted",
                                               "DriftquillTerminalTranslationAction"};
  static constexpr std::string_view WIRE[] = {"DRIFTQUILL_TERMINAL_COMPLETION_INSERTED",
                                              "DRIFTQUILL_TERMINAL_TRANSLATION_ACTION"};
};
using TerminalUserInteractionEventType = OpenEnum<TerminalUserInteractionEventTypeTag>;

// Accept and Reject also occur in other tags, but each tag has its own enum type, so
// InlineChatUserDecisionTag::Accept does not convert to a DocUserDecision.
struct InlineChatUserDecisionTag {
  enum Known { Accept, Dismiss, Reject };
  static constexpr std::string_view NAMES[] = {"Accept", "Dismiss", "Reject"};
  static constexpr std::string_view WIRE[] = {"ACCEPT", "DISMISS", "REJECT"};
};
using InlineChatUserDecision = OpenEnum<InlineChatUserDecisionTag>;

// GenerateVarrowickTemplate, index 5, comes before GenerateUnitTests, index 6, so the list is not
// strictly alphabetical. Sorting only one of the three lists would still compile but send one
// intent's text for the other.
struct UserIntentTag {
  enum Known {
    ApplyCommonBestPractices,
    CiteSources,
    CodeGeneration,
    ExplainCodeSelection,
    ExplainLineByLine,
    GenerateVarrowickTemplate,
    GenerateUnitTests,
    ImproveCode,
    ShowExamples,
    SuggestAlternateImplementation
  };
  static constexpr std::string_view NAMES[] = {"ApplyCommonBestPractices",
                                               "CiteSources",
                                               "CodeGeneration",
                                               "ExplainCodeSelection",
                                               "ExplainLineByLine",
                                               "GenerateVarrowickTemplate",
                                               "GenerateUnitTests",
                                               "ImproveCode",
                                               "ShowExamples",
                                               "SuggestAlternateImplementation"};
  static constexpr std::string_view WIRE[] = {"APPLY_COMMON_BEST_PRACTICES",
                                              "CITE_SOURCES",
                                              "CODE_GENERATION",
                                              "EXPLAIN_CODE_SELECTION",
                                              "EXPLAIN_LINE_BY_LINE",
                                              "GENERATE_VARROWICK_TEMPLATE",
                                              "GENERATE_UNIT_TESTS",
                                              "IMPROVE_CODE",
                                              "SHOW_EXAMPLES",
                                              "SUGGEST_ALTERNATE_IMPLEMENTATION"};
};
using UserIntent = OpenEnum<UserIntentTag>;

// The two arrays wrap differently, so compare positions, not rows: index 7, InsertAtCursor, is in
// the third row of NAMES but the second row of WIRE.
struct ChatMessageInteractionTypeTag {
  enum Known {
    ClickBodyLink,
    ClickFollowUp,
    ClickLink,
    Copy,
    CopySnippet,
    Downvote,
    HoverReference,
    InsertAtCursor,
    Upvote
  };
  static constexpr std::string_view NAMES[] = {"ClickBodyLink",  "ClickFollowUp",  "ClickLink",
                                               "Copy",           "CopySnippet",    "Downvote",
                                               "HoverReference", "InsertAtCursor", "Upvote"};
  static constexpr std::string_view WIRE[] = {
      "CLICK_BODY_LINK", "CLICK_FOLLOW_UP", "CLICK_LINK",       "COPY",  "COPY_SNIPPET",
      "DOWNVOTE",        "HOVER_REFERENCE", "INSERT_AT_CURSOR", "UPVOTE"};
};
using ChatMessageInteractionType = OpenEnum<ChatMessageInteractionTypeTag>;

// The numbers follow the alphabet, not the outcome: Cancelled is 0 and Succeeded is 2, so they
// must not be read as a success flag.
struct ChatMessageResultTag {
  enum Known { Cancelled, Failed, Succeeded };
  static constexpr std::string_view NAMES[] = {"Cancelled", "Failed", "Succeeded"};
  static constexpr std::string_view WIRE[] = {"CANCELLED", "FAILED", "SUCCEEDED"};
};
using ChatMessageResult = OpenEnum<ChatMessageResultTag>;

struct DocUserDecisionTag {
  enum Known { Accept, Reject };
  static constexpr std::string_view NAMES[] = {"Accept", "Reject"};
  static constexpr std::string_view WIRE[] = {"ACCEPT", "REJECT"};
};
using DocUserDecision = OpenEnum<DocUserDecisionTag>;

struct DocInteractionTypeTag {
  enum Known { EditReadme, GenerateReadme, UpdateReadme };
  static constexpr std::string_view NAMES[] = {"EditReadme", "GenerateReadme", "UpdateReadme"};
  static constexpr std::string_view WIRE[] = {"EDIT_README", "GENERATE_README", "UPDATE_README"};
};
using DocInteractionType = OpenEnum<DocInteractionTypeTag>;

// SubFolder is two words on the wire: "SUB_FOLDER" matches, "SUBFOLDER" does not.
struct DocFolderLevelTag {
  enum Known { EntireWorkspace, SubFolder };
  static constexpr std::string_view NAMES[] = {"EntireWorkspace", "SubFolder"};
  static constexpr std::string_view WIRE[] = {"ENTIRE_WORKSPACE", "SUB_FOLDER"};
};
using DocFolderLevel = OpenEnum<DocFolderLevelTag>;

struct CodeAnalysisScopeTag {
  enum Known { Agentic, File, Project };
  static constexpr std::string_view NAMES[] = {"Agentic", "File", "Project"};
  static constexpr std::string_view WIRE[] = {"AGENTIC", "FILE", "PROJECT"};
};
using CodeAnalysisScope = OpenEnum<CodeAnalysisScopeTag>;

// Codescan counts as one word in the enumerators and on the wire, CODESCAN_ISSUE_HOVER, although
// the tag's own name writes CodeScan.
struct CodeScanRemediationsEventTypeTag {
  enum Known { CodescanIssueApplyFix, CodescanIssueHover, CodescanIssueViewDetails };
  static constexpr std::string_view NAMES[] = {"CodescanIssueApplyFix", "CodescanIssueHover",
                                               "CodescanIssueViewDetails"};
  static constexpr std::string_view WIRE[] = {"CODESCAN_ISSUE_APPLY_FIX", "CODESCAN_ISSUE_HOVER",
                                              "CODESCAN_ISSUE_VIEW_DETAILS"};
};
using CodeScanRemediationsEventType = OpenEnum<CodeScanRemediationsEventTypeTag>;

// The order is alphabetical, not by severity: Hint is 1 and Warning is 3, with Error at 0.
// Comparing the numbers does not rank diagnostics.
struct DiagnosticSeverityTag {
  enum Known { Error, Hint, Information, Warning };
  static constexpr std::string_view NAMES[] = {"Error", "Hint", "Information", "Warning"};
  static constexpr std::string_view WIRE[] = {"ERROR", "HINT", "INFORMATION", "WARNING"};
};
using DiagnosticSeverity = OpenEnum<DiagnosticSeverityTag>;

// Other is a known value with the wire string "OTHER", distinct from Unknown: from("LINT") does
// not become Other but an Unknown holding "LINT".
struct IdeDiagnosticTypeTag {
  enum Known { BestPractice, Other, ReferenceError, Security, SyntaxError, TypeError };
  static constexpr std::string_view NAMES[] = {"BestPractice", "Other",       "ReferenceError",
                                               "Security",     "SyntaxError", "TypeError"};
  static constexpr std::string_view WIRE[] = {"BEST_PRACTICE", "OTHER",        "REFERENCE_ERROR",
                                              "SECURITY",      "SYNTAX_ERROR", "TYPE_ERROR"};
};
using IdeDiagnosticType = OpenEnum<IdeDiagnosticTypeTag>;

// A status outside this list reads as an Unknown and not as a failure, so a comparison with Active
// is simply false for it.
struct ProfileStatusTag {
  enum Known { Active, CreateFailed, Creating, DeleteFailed, Deleting, UpdateFailed, Updating };
  static constexpr std::string_view NAMES[] = {"Active",   "CreateFailed", "Creating", "DeleteFailed",
                                               "Deleting", "UpdateFailed", "Updating"};
  static constexpr std::string_view WIRE[] = {"ACTIVE",   "CREATE_FAILED", "CREATING", "DELETE_FAILED",
                                              "DELETING", "UPDATE_FAILED", "UPDATING"};
};
using ProfileStatus = OpenEnum<ProfileStatusTag>;

// The single letter is a word of its own on the wire: YDeveloper is Y_DEVELOPER.
struct ProfileTypeTag {
  enum Known { Driftquill, YDeveloper };
  static constexpr std::string_view NAMES[] = {"Driftquill", "YDeveloper"};
  static constexpr std::string_view WIRE[] = {"DRIFTQUILL", "Y_DEVELOPER"};
};
using ProfileType = OpenEnum<ProfileTypeTag>;

// Allow is number 0 and so also the placeholder stored inside an Unknown. Reading through known()
// matters here: an unrecognised effect gives an empty optional, not Allow.
struct ResourcePolicyEffectTag {
  enum Known { Allow, Deny };
  static constexpr std::string_view NAMES[] = {"Allow", "Deny"};
  static constexpr std::string_view WIRE[] = {"ALLOW", "DENY"};
};
using ResourcePolicyEffect = OpenEnum<ResourcePolicyEffectTag>;

// The opposite of Allow is Block here, not Deny as in ResourcePolicyEffect; "DENY" would read as
// an Unknown.
struct RecommendationsWithReferencesTag {
  enum Known { Allow, Block };
  static constexpr std::string_view NAMES[] = {"Allow", "Block"};
  static constexpr std::string_view WIRE[] = {"ALLOW", "BLOCK"};
};
using RecommendationsWithReferences = OpenEnum<RecommendationsWithReferencesTag>;

// WebApp is a single word on the wire, TRANSFORMATIONS_WEBAPP, unlike the other compound names,
// which are split at each capital.
struct FunctionalityNameTag {
  enum Known {
    Analysis,
    ChatCustomization,
    Completions,
    Conversations,
    FeatureDevelopment,
    TaskAssist,
    Transformations,
    TransformationsWebApp
  };
  static constexpr std::string_view NAMES[] = {"Analysis",        "ChatCustomization",    "Completions",
                                               "Conversations",   "FeatureDevelopment",   "TaskAssist",
                                               "Transformations", "TransformationsWebApp"};
  static constexpr std::string_view WIRE[] = {"ANALYSIS",        "CHAT_CUSTOMIZATION",    "COMPLETIONS",
                                              "CONVERSATIONS",   "FEATURE_DEVELOPMENT",   "TASK_ASSIST",
                                              "TRANSFORMATIONS", "TRANSFORMATIONS_WEBAPP"};
};
using FunctionalityName = OpenEnum<FunctionalityNameTag>;

// OpenEnum has no conversion to bool, so compare with On explicitly; testing an optional of this
// type only tells whether a value is present.
struct OptInFeatureToggleTag {
  enum Known { Off, On };
  static constexpr std::string_view NAMES[] = {"Off", "On"};
  static constexpr std::string_view WIRE[] = {"OFF", "ON"};
};
using OptInFeatureToggle = OpenEnum<OptInFeatureToggleTag>;

// Uses DISABLED and ENABLED where the feature toggle uses OFF and ON; the texts are not
// interchangeable, and "ON" would read as an Unknown here.
struct OverageStatusTag {
  enum Known { Disabled, Enabled };
  static constexpr std::string_view NAMES[] = {"Disabled", "Enabled"};
  static constexpr std::string_view WIRE[] = {"DISABLED", "ENABLED"};
};
using OverageStatus = OpenEnum<OverageStatusTag>;

}  // namespace blvn_driftquill_client::types
