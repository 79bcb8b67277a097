// A Java Swing text area that records what it is typed, as text_target.py does
// for the other toolkits: each insertion is appended to FILE (UTF-8) as it
// happens (a surrogate pair once both halves are in), and FILE.ready is written
// once the area has the focus.
//     java JavaTarget.java FILE TITLE
import java.awt.event.FocusAdapter;
import java.awt.event.FocusEvent;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import javax.swing.JFrame;
import javax.swing.JTextArea;
import javax.swing.SwingUtilities;
import javax.swing.event.DocumentEvent;
import javax.swing.event.DocumentListener;
import javax.swing.text.BadLocationException;

public class JavaTarget {
    static void append(String path, String text) {
        try (FileOutputStream out = new FileOutputStream(path, true)) {
            out.write(text.getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            throw new RuntimeException(e);
        }
    }

    public static void main(String[] args) {
        String path = args[0];
        String title = args[1];
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame(title);
            JTextArea area = new JTextArea();
            area.getDocument().addDocumentListener(new DocumentListener() {
                // Text is only ever added at the end: what is new since the
                // last insertion is written, except a trailing high surrogate,
                // whose pair comes with the next key.
                int written = 0;

                public void insertUpdate(DocumentEvent e) {
                    try {
                        int end = e.getDocument().getLength();
                        String text = e.getDocument().getText(written, end - written);
                        if (!text.isEmpty() && Character.isHighSurrogate(text.charAt(text.length() - 1)))
                            text = text.substring(0, text.length() - 1);
                        written += text.length();
                        append(path, text);
                    } catch (BadLocationException x) {
                        throw new RuntimeException(x);
                    }
                }
                public void removeUpdate(DocumentEvent e) {}
                public void changedUpdate(DocumentEvent e) {}
            });
            area.addFocusListener(new FocusAdapter() {
                public void focusGained(FocusEvent e) {
                    append(path + ".ready", "");
                }
            });
            frame.add(area);
            frame.setSize(400, 200);
            frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
            frame.setVisible(true);
            area.requestFocusInWindow();
        });
    }
}
