// The settings panel: oversampling and ADAA, frame rate, hover help, Auto Zarn, language,
// crash-reporting consent and the support file.
import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { errorText } from "../../bridge/deviceCommands";
import { localizeFailure } from "../../i18n/failures";
import { LANGUAGE_NAMES, type LanguageSetting } from "../../i18n/languages";
import { useLocale } from "../../i18n/locale";
import { common, dialogTexts, presetTexts, settingsTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { openUserGuide } from "../layout/userGuide";
import { useViewState } from "../layout/viewState";
import { HelpButton } from "./HelpButton";
import { MenuSelect } from "./MenuSelect";
import { SegmentedControl } from "./SegmentedControl";
import { useModal } from "../layout/useModal";
import { supportFileFromFailure } from "../layout/openFailure";

export function Switch({ label, value, disabled, onChange }: { label: string; value: boolean; disabled?: boolean; onChange(value: boolean): void }) {
  const locale = useLocale();
  const segment = (on: boolean) => {
    const name = text(common, locale, on ? "on" : "off");
    return { value: on, label: name, selectedClass: on ? "segment--on" : "segment--off", tooltip: text(settingsTexts, locale, "select", { label: `${label}: ${name}` }) };
  };
  return <SegmentedControl label={label} segments={[segment(false), segment(true)]} value={value} disabled={disabled} onChange={onChange} />;
}

function Row({ label, help, warning, children }: { label: string; help?: ComponentChildren; warning?: string | null; children: ComponentChildren }) {
  const locale = useLocale();
  return (
    <div class="settings-row">
      <div class="settings-row__label">
        <span>{label}</span>
        {help && <HelpButton label={label}>{help}</HelpButton>}
      </div>
      <div class="settings-row__control">{children}</div>
      {warning && <div class="settings-row__warning">{localizeFailure(warning, locale)}</div>}
    </div>
  );
}

function GuideLink() {
  const { device, notices } = useEditor();
  const locale = useLocale();
  return (
    <button type="button" class="link-button" onClick={() => void openUserGuide(device, notices, locale, "faq-oversampling-adaa")}>
      {text(common, locale, "openUserGuide")}
    </button>
  );
}

function SupportDialog({ onClose }: { onClose(): void }) {
  const { settings } = useViewState();
  const { notices } = useEditor();
  const locale = useLocale();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModal(root, { onEscape: running ? undefined : onClose });
  const d = (key: keyof typeof dialogTexts.en) => text(dialogTexts, locale, key);
  const generate = async () => {
    setRunning(true);
    try {
      await settings.generateSupportFile();
      onClose();
    } catch (error) {
      // Written, but no file manager opened its folder: the notice says where the file is.
      const file = supportFileFromFailure(error);
      if (file !== null) {
        onClose();
        notices.addError(text(dialogTexts, locale, "supportNotOpened", { file }));
        return;
      }
      setFailure(errorText(error));
      notices.addError(errorText(error));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div class="modal-backdrop modal-backdrop--top">
      <div ref={root} class="dialog support-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 class="dialog__title" id={titleId}>
          {d("supportTitle")}
        </h2>
        <p class="selectable">{d("supportBody")}</p>
        <div class="support-dialog__lists">
          <div>
            <h3>{d("included")}</h3>
            <ul>
              <li>{d("includedLogs")}</li>
              <li>{d("includedReports")}</li>
            </ul>
          </div>
          <div>
            <h3>{d("notIncluded")}</h3>
            <ul>
              <li>{d("notIncludedData")}</li>
            </ul>
          </div>
        </div>
        {failure && <p class="settings-row__warning selectable">{failure}</p>}
        <div class="dialog__buttons">
          <button type="button" class="button" disabled={running} onClick={onClose}>
            {text(common, locale, "cancel")}
          </button>
          <button type="button" class="button button--primary" data-autofocus disabled={running} onClick={() => void generate()}>
            {running ? d("generating") : text(settingsTexts, locale, "generate")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function SettingsPanel() {
  const { hoverHelp } = useEditor();
  const { settings, presets, settingsOpen } = useViewState();
  const locale = useLocale();
  const oversampling = useStore(settings.oversampling);
  const metadata = useStore(settings.metadata);
  const osError = useStore(settings.oversamplingError);
  const frameRate = useStore(settings.frameRate);
  const frameWarning = useStore(settings.frameRateWarning);
  const help = useStore(hoverHelp);
  const helpWarning = useStore(settings.hoverHelpWarning);
  const autoZarn = useStore(presets.autoZarn);
  const language = useStore(settings.language);
  const supported = useStore(settings.supportedLanguages);
  const consent = useStore(settings.consent);
  const [support, setSupport] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  useModal(panel, { onEscape: () => settingsOpen.set(false) });
  const t = (key: Parameters<typeof text<keyof typeof settingsTexts.en>>[2]) => text(settingsTexts, locale, key);

  useEffect(() => {
    void settings.loadFrameRate();
    if (!settings.oversampling.get()) void settings.loadOversampling();
  }, [settings]);

  const adaaNote = oversampling?.adaa_enabled && (oversampling.effective_factor ?? 1) <= 1 ? t("adaaNote") : null;
  return (
    <div class="modal-backdrop" onClick={(event) => event.target === event.currentTarget && settingsOpen.set(false)}>
      <div ref={panel} class="settings-panel" role="dialog" aria-modal="true" aria-label={t("title")}>
        <header class="settings-panel__head">
          <h2 class="dialog__title">{t("title")}</h2>
          <button type="button" class="icon-button" aria-label={text(common, locale, "close")} onClick={() => settingsOpen.set(false)}>
            ×
          </button>
        </header>
        <div class="settings-panel__rows">
          <Row label={t("adaa")} help={<><p>{t("adaaHelp")}</p><GuideLink /></>} warning={adaaNote}>
            <Switch label={t("adaa")} value={oversampling?.adaa_enabled ?? false} disabled={!oversampling} onChange={(value) => void settings.changeOversampling({ adaa_enabled: value })} />
          </Row>
          <Row label={t("oversampling")} help={<><p>{t("oversamplingHelp")}</p><GuideLink /></>}>
            <MenuSelect
              label={t("oversampling")}
              tooltip={`${t("oversampling")}\n${t("chooseFromList")}`}
              disabled={!oversampling}
              value={oversampling?.mode ?? ""}
              options={(metadata?.modes ?? []).map((mode) => ({ value: mode.value, label: mode.label }))}
              onChange={(mode) => void settings.changeOversampling({ mode })}
            />
          </Row>
          <Row label={t("frameRate")} help={<p>{t("frameRateHelp")}</p>} warning={frameWarning}>
            <SegmentedControl
              label={t("frameRate")}
              segments={([30, 60] as const).map((rate) => ({ value: rate, label: `${rate} fps`, selectedClass: "segment--on" }))}
              value={frameRate}
              onChange={(rate) => void settings.changeFrameRate(rate)}
            />
          </Row>
          <Row label={text(common, locale, "hoverHelp")} help={<p>{t("hoverHelpHelp")}</p>} warning={helpWarning}>
            <Switch label={text(common, locale, "hoverHelp")} value={help === "shown"} onChange={(value) => void settings.changeHoverHelp(value ? "shown" : "hidden")} />
          </Row>
          <Row
            label={t("autoZarn")}
            help={
              <>
                <p>{text(presetTexts, locale, "autoZarnHelp1")}</p>
                <p>{text(presetTexts, locale, "autoZarnHelp2")}</p>
                <p>{text(presetTexts, locale, "autoZarnHelp3")}</p>
              </>
            }
          >
            <Switch label={t("autoZarn")} value={autoZarn} onChange={(value) => void presets.setAutoZarn(value)} />
          </Row>
          <Row label={text(common, locale, "language")}>
            <MenuSelect
              label={text(common, locale, "language")}
              tooltip={`${text(common, locale, "language")}\n${t("chooseFromList")}`}
              value={language}
              options={supported.map((option) =>
                option === "system"
                  ? { value: option, label: text(common, locale, "system") }
                  : { value: option, label: LANGUAGE_NAMES[option], lang: option },
              )}
              onChange={(value) => void settings.changeLanguage(value as LanguageSetting)}
            />
          </Row>
          <hr class="settings-panel__divider" />
          <Row label={t("consent")} help={<p>{t("consentHelp")}</p>}>
            <Switch label={t("consent")} value={consent} onChange={(value) => void settings.changeConsent(value)} />
          </Row>
          <Row label={t("supportFile")} help={<><p>{t("supportHelp1")}</p><p>{t("supportHelp2")}</p></>}>
            <button type="button" class="button" onClick={() => setSupport(true)}>
              {t("generate")}
            </button>
          </Row>
          {osError && (
            <div class="settings-panel__error" role="alert">
              {osError}
            </div>
          )}
        </div>
      </div>
      {support && <SupportDialog onClose={() => setSupport(false)} />}
    </div>
  );
}
